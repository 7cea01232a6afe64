// The cloud recogniser client and the model download, against a scripted loopback server and whisper-server.
#include "AwaitTask.h"
#include "HttpServer.h"
#include "SyntheticModel.h"
#include "TestSupport.h"
#include "WhisperServer.h"

#include "recognition/ModelDownloader.h"
#include "recognition/Network.h"
#include "recognition/RemoteTranscriber.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

using RemoteTranscriber::transcribe;
using TestSupport::await;
using Framing = HttpServer::Response::Framing;
using Response = HttpServer::Response;
using Upload = std::tuple<Response, QString, QString, QString, QByteArrayList>;
using Download = std::tuple<QList<Response>, QString, QByteArray, QString>;
Q_DECLARE_METATYPE(Upload)
Q_DECLARE_METATYPE(Download)

const QString key = u"sk-test-SECRET-7f3a9c2e"_qs, prompt = u"ПодсказкаСекрет, Kubernetes"_qs;
// Every upload carries these samples, awkward ones included; they must arrive as this WAV.
const std::vector<float> take = {.5f,  1,    2,     -1, -3,   NAN,   INFINITY,  -INFINITY,
                                 -.5f, .25f, -.25f, 0,  -0.f, 1e-6f, .99999994f};
const QByteArray wav = "RIFF" + QByteArray::fromHex("42000000") + "WAVEfmt " + // sizes, PCM, mono, 16 kHz, 16 bits
                       QByteArray::fromHex("10000000 0100 0100 803e0000 007d0000 0200 1000") + "data" +
                       QByteArray::fromHex("1e000000 0040ff7fff7f01800180ff7fff7f018000c0002000e0000000000000ff7f");

class CloudTest : public QObject
{
    Q_OBJECT

    HttpServer server;
    QTemporaryDir folder; // where models are downloaded to
    qsizetype logged = 0; // log lines before the case
    QStringList secrets;  // what the case must not write to the log

    static Response reply(int status, const QByteArray &body) { return {status, {}, body}; }
    static QByteArray error(const QByteArray &text) { return "{\"error\":{\"message\":\"" + text + "\"}}"; }
    QString outcomeOf(QCoro::Task<QString> task) // its text (which must stay out of the log), or how it failed
    {
        const auto outcome = await(std::move(task));
        const auto cloud = outcome.errorAs<CloudError>();
        const auto other = outcome.errorAs<DescribedError>();
        secrets << outcome.value.value_or(QString());
        return cloud   ? u"HTTP %1: %2"_qs.arg(cloud->status()).arg(cloud->message())
               : other ? (outcome.errorAs<NetworkError>() ? "network: " : "error: ") + other->description()
                       : (outcome.errorAs<Cancelled>() ? u"cancelled"_qs : outcome.value.value_or(u"?"_qs));
    }
    QString recognise(const Response &answer, const QString &language = u"auto"_qs, const QString &hint = prompt,
                      std::shared_ptr<CancelToken> cancel = {})
    {
        server.enqueue(answer); // to a path with stray slashes and credentials, with the key as pasted
        const QUrl base(u"http://user:pa55word@127.0.0.1:%1/proxy//?token=t0ken"_qs.arg(server.port()));
        return outcomeOf(transcribe(take, RemoteEndpoint::nimbrel(base, " \n" + key + '\t'), language, hint, cancel));
    }

private Q_SLOTS:
    void init()
    {
        server.script.clear();
        logged = TestSupport::logLines().size();
        secrets = {key, u"ПодсказкаСекрет"_qs, u"pa55word"_qs, u"t0ken"_qs};
        QVERIFY(QDir(folder.path()).removeRecursively() && QDir().mkpath(folder.filePath("models")));
    }

    void cleanup() // in every case: no key, prompt, credentials or recognised text in the log
    {
        for (const QString &line : TestSupport::logLines().mid(logged))
            for (const QString &secret : std::as_const(secrets))
                QVERIFY2(secret.size() < 4 || !line.contains(secret), qPrintable(line));
    }

    void recognition_data()
    {
        QTest::addColumn<Upload>("row"); // answer, outcome (text or error), language, hint, fields after the format
        const QString topUp = u"HTTP 402: Пополните баланс Nimbrel"_qs, other = u"HTTP 402: Облако отказало: "_qs;
        const QString limit = u"HTTP 402: Месячный лимит облака для этого устройства исчерпан"_qs;
        const QString closed = u"network: сервер закрыл соединение"_qs, nimbrel = u" Nimbrel Cloud ответил HTTP "_qs;
        // clang-format off
        const auto row = [](const char *tag, Response answer, QString outcome, QString lang = "auto", QString hint = prompt,
                            QByteArrayList sent = {"prompt", prompt.toUtf8()}) { QTest::newRow(tag) << Upload{answer, outcome, lang, hint, sent}; };
        row("auto, blank prompt", reply(200, "ok"), "ok", "auto", " \t\n  ", {});
        row("AUTO is not auto, inner line breaks", reply(200, "ok"), "ok", "AUTO", "\nа\r\n\"б\"\n", {"language", "AUTO", "prompt", "а\r\n\"б\""});
        row("JSON text on lines", reply(200, R"({"text":"Привет\nмир "})"), "Привет мир");
        row("204 without body", reply(204, ""), "");
        row("text not a string", reply(200, R"({"text":5})"), R"({"text":5})");
        row("invalid UTF-8", reply(200, QByteArray::fromHex("ff6f6bc3")), u"\uFFFDok\uFFFD"_qs);
        row("slow chunked drip", Response{.body = "да", .framing = Framing::chunked, .dripMs = 9}, "да");
        row("401", reply(401, ""), "HTTP 401: облако не приняло ключ устройства — проверьте подписку");
        row("402, chunked", Response{402, {}, error("ExceededTokenBudget"), -1, Framing::chunked}, limit);
        row("400 echoing secrets", reply(400, error((key + prompt).toUtf8())), "HTTP 400: …" + prompt);
        row("402 key= lower case", reply(402, error("over for key=ab12")), limit);
        row("402 Key over", reply(402, error("Key over budget")), limit);
        row("402 Keyover, monkey= are no Key", reply(402, error("Keyover monkey=1")), other + "Keyover monkey=1");
        row("402 Лимит Ключа", reply(402, error("Лимит Ключа исчерпан")), limit);
        row("402 БАЛАНС", reply(402, error("На БАЛАНСЕ пусто")), topUp);
        row("402 Недостаточно средств", reply(402, error("Недостаточно средств")), topUp);
        row("402 ExceededBudget", reply(402, error("ExceededBudget: User=42")), topUp);
        row("402 key limit wins over balance", reply(402, error("баланс, лимит ключа")), limit);
        row("402 blank message", reply(402, error(" ")), topUp);
        row("429 empty message", reply(429, error("")), "HTTP 429: сервер перегружен — повторите через минуту");
        row("fewer bytes than announced", Response{.body = R"({"text":"cut")", .cutAfter = 9}, closed);
        row("reset mid-body", Response{.generatedSize = 1 << 20, .cutAfter = 100'000, .reset = true}, closed);
        row("reset in a refusal", Response{.status = 402, .generatedSize = 1 << 20, .cutAfter = 100'000, .reset = true}, closed);
        row("100 MB answer", Response{.generatedSize = 100 << 20}, "error: Nimbrel Cloud прислал слишком длинный ответ");
        row("100 MB refusal", Response{.status = 502, .generatedSize = 100 << 20, .framing = Framing::chunked}, "HTTP 502:" + nimbrel + "502");
        // clang-format on
    }

    void recognition()
    {
        QFETCH(Upload, row);
        auto [answer, outcome, language, hint, fields] = row;
        QCOMPARE(recognise(answer, language, hint), outcome);
        const HttpServer::Request &sent = server.requests.last();
        const QByteArray boundary = sent.headers.value("content-type").mid(30); // "multipart/form-data; boundary="
        QVERIFY(boundary.startsWith("Talvane-") && boundary != RemoteTranscriber::newBoundary());
        QCOMPARE(sent.method + ' ' + sent.target + ' ' + sent.headers.value("authorization"),
                 "POST /proxy/v1/audio/transcriptions?token=t0ken Bearer " + key.toUtf8());
        fields = QByteArrayList{"file", wav, "model", "gemini-3-5-transcribe", "response_format", "json"} + fields;
        QByteArray body;
        for (qsizetype i = 0; i < fields.size(); i += 2) // the file part also names the file and its type
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fields[i] + "\"" +
                    (i ? "" : "; filename=\"dictation.wav\"\r\nContent-Type: audio/wav") + "\r\n\r\n" + fields[i + 1] +
                    "\r\n";
        QCOMPARE(sent.body, body + "--" + boundary + "--\r\n");
    }

    void cancel() // during a slow answer, then before another starts
    {
        auto token = std::make_shared<CancelToken>();
        QTimer::singleShot(200, token.get(), &CancelToken::cancel); // while the answer comes, slowly
        const int abandoned = server.abandoned;
        QCOMPARE(recognise(Response{.body = "slow", .dripMs = 9000}, "auto", prompt, token), u"cancelled"_qs);
        QTRY_COMPARE(server.abandoned, abandoned + 1); // the connection was given up
        QCOMPARE(recognise(reply(200, "ok"), "auto", prompt, token), u"cancelled"_qs);
        QCOMPARE(server.script.size(), 1u); // nothing was asked
    }

    void percentOfA3GiBFile() { QCOMPARE(ModelDownloader::percent(3'221'225'471, 3'221'225'472), 99); }

    void download_data()
    {
        QTest::addColumn<Download>("row"); // answers, failure pattern (empty: success), old model, destination
        const QString cut = u"^(сервер закрыл соединение|загрузка оборвалась)"_qs, at = folder.path();
        const Response file{.generatedSize = 1}, moved{302, {{"Location", "/cdn/m.bin"}}};
        // clang-format off
        const auto row = [](const QString &tag, QList<Response> answers, QString failure, QByteArray old = {}, QString to = "models/m.bin") {
            QTest::newRow(qPrintable(tag)) << Download{answers, failure, old, to}; };
        row("redirected, replaces a truncated model", {moved, Response{.generatedSize = 3'000'000}}, {}, "lmgg\x01");
        row("chunked, size unknown", {Response{.generatedSize = 2'500'000, .framing = Framing::chunked}}, {});
        row("slow drip, every percent", {Response{.generatedSize = 200, .dripMs = 3}}, {});
        for (const QByteArray &old : {QByteArray(), QByteArray("an older model")}) {
            const QString kept = old.isEmpty() ? QString() : u", old model kept"_qs;
            row("404 HTML" + kept, {reply(404, "<h1>" + QByteArray(5000, ' '))}, "^сервер ответил HTTP 404$", old);
            row("stopped by the user" + kept, {Response{.generatedSize = 400, .dripMs = 20}}, "^cancelled$", old);
            row("reset mid-file" + kept, {Response{.generatedSize = 1'000'000, .cutAfter = 300'000, .reset = true}}, cut, old);
            row("fewer bytes than announced" + kept, {Response{.body = "short", .cutAfter = 3}}, cut, old);
        }
        row("read-only folder", {file}, "^нет прав на запись в папку " + at + "/locked$", {}, "locked/m.bin");
        row("missing folder", {file}, "^папка " + at + "/gone не существует$", {}, "gone/m.bin");
        row("a folder in its place", {file}, "^на месте файла модели " + at + "/dir находится папка$", {}, "dir");
        // clang-format on
    }

    void download()
    {
        QFETCH(Download, row);
        const auto &[answers, failure, old, to] = row;
        const QString path = folder.filePath(to), locked = folder.filePath("locked");
        QVERIFY(QDir().mkpath(locked) && QDir().mkpath(folder.filePath("dir/inside")));
        if (!old.isEmpty())
            TestSupport::writeFile(path, old);
        std::ranges::copy(QList(answers) << answers.last() << answers.last(), std::back_inserter(server.script));
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        QProcess::execute("chattr", {"+i", locked}); // root ignores permissions, but not this attribute
        QList<int> seen; // progress (the last answer went in twice more above: Qt may ask again)
        const auto token = std::make_shared<CancelToken>(); // the user stops it at the first percent
        const auto progress = [&](int p) { seen << p, failure == "^cancelled$" ? token->cancel() : void(); };
        const auto outcome = await(ModelDownloader::download(server.url("/m"), path, progress, token));
        QProcess::execute("chattr", {"-i", locked}); // so that the next case can remove it
        const auto described = outcome.errorAs<DescribedError>();
        const QString error = described ? described->description() : outcome.error ? "cancelled" : QString();
        QVERIFY2(QRegularExpression(failure.isEmpty() ? u"^$"_qs : failure).match(error).hasMatch(), qPrintable(error));
        // Nothing half-written is left; a failure keeps the old model, a success replaces it.
        const Response &last = answers.last();
        QCOMPARE(QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden).size(), error.isEmpty() || !old.isEmpty());
        QCOMPARE(TestSupport::readFile(path), error.isEmpty() ? HttpServer::pattern(0, last.generatedSize) : old);
        if (error.isEmpty()) // each percent once, rising to 100; none when the size is unknown
            QVERIFY(last.framing == Framing::length ? seen.size() > (last.dripMs ? 20 : 0) && seen.last() == 100
                                                    : seen.isEmpty());
        QVERIFY(std::adjacent_find(seen.begin(), seen.end(), std::greater_equal<>()) == seen.end());
        QVERIFY(!error.isEmpty() || server.requests.last().headers.value("accept-encoding") == "identity"); // cuts show
    }

    void whisperServer() // the real peer: it recognises, refuses, and once gone, takes no connection
    {
        QVERIFY(SyntheticModel::write(folder.filePath("model.bin").toStdString(), {}));
        auto whisper = std::make_optional<WhisperServer>(folder.filePath("model.bin"));
        RemoteEndpoint endpoint{whisper->url("/v1/audio/transcriptions"), "Bearer " + key, "model", "Другой сервис"};
        const QString text = outcomeOf(transcribe(std::vector(48000, 0.3f), endpoint, "ru", " Т "));
        const QByteArray seen = whisper->output(); // the synthetic model recognises noise; the server decoded the take
        QVERIFY2(seen.contains("(48000 samples") && seen.contains("lang = ru,") && !text.contains(':'), seen);
        endpoint.url = whisper->url("/nothing/v1/audio/transcriptions");
        QCOMPARE(outcomeOf(transcribe(take, endpoint, "auto", {})), u"HTTP 404: Другой сервис ответил HTTP 404"_qs);
        whisper.reset();
        QCOMPARE(outcomeOf(transcribe(take, endpoint, "ru", {})), u"network: сервер не принимает соединения"_qs);
        const auto model = await(ModelDownloader::download(endpoint.url, folder.filePath("models/m.bin"), {}, {}));
        QVERIFY(model.errorAs<NetworkError>() && QDir(folder.filePath("models")).isEmpty());
    }
};

TALVANE_TEST_MAIN(CloudTest)
#include "CloudTest.moc"
