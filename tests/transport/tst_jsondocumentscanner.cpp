#include "jsondocumentscanner.h"

#include <QJsonDocument>
#include <QtTest>

using CFAdaptor::JsonDocumentScanner;

// The scanner may only skip parses that cannot succeed: whenever Qt's parser
// accepts a buffer, the scanner must have said it may be complete.
class TestJsonDocumentScanner : public QObject
{
    Q_OBJECT

private slots:
    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("mayBeComplete");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<int>("end");

        QTest::newRow("object") << QByteArray("{\"a\":1}") << true << false << 7;
        QTest::newRow("array") << QByteArray("[1,2]") << true << false << 5;
        QTest::newRow("leading and trailing space") << QByteArray(" \n{}\r\n ") << true << false << 4;
        QTest::newRow("open") << QByteArray("{\"a\":[1,2") << false << false << -1;
        QTest::newRow("brace inside string") << QByteArray("{\"a\":\"}\"}") << true << false << 9;
        QTest::newRow("escaped quote") << QByteArray("{\"a\":\"\\\"}\"}") << true << false << 11;
        QTest::newRow("escaped backslash") << QByteArray("{\"a\":\"\\\\\"}") << true << false << 10;
        QTest::newRow("unterminated string") << QByteArray("{\"a\":\"}") << false << false << -1;
        QTest::newRow("trailing garbage") << QByteArray("{}x") << false << false << 2;
        QTest::newRow("second document") << QByteArray("{}{}") << false << false << 2;
        QTest::newRow("scalar top level") << QByteArray("42") << false << true << -1;
        QTest::newRow("string top level") << QByteArray("\"{}\"") << false << true << -1;
        QTest::newRow("empty") << QByteArray() << false << false << -1;
        QTest::newRow("closing first") << QByteArray("}") << false << true << -1;
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf{}") << true << false << 5;
        QTest::newRow("mark, then space") << QByteArray("\xef\xbb\xbf \n[]") << true << false << 7;
        QTest::newRow("mark alone") << QByteArray("\xef\xbb\xbf") << false << false << -1;
        QTest::newRow("space, then mark") << QByteArray(" \xef\xbb\xbf{}") << false << true << -1;
        QTest::newRow("two marks") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf{}") << false << true << -1;
        QTest::newRow("broken mark") << QByteArray("\xef\xbb{}") << false << true << -1;
        QTest::newRow("mark after the document") << QByteArray("{}\xef\xbb\xbf") << false << false << 2;
    }

    void verdicts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, mayBeComplete);
        QFETCH(bool, broken);
        QFETCH(int, end);

        JsonDocumentScanner scanner;
        scanner.feed(bytes);
        QCOMPARE(scanner.mayBeComplete(), mayBeComplete);
        QCOMPARE(scanner.isBroken(), broken);
        QCOMPARE(scanner.end(), end);
    }

    void neverSkipsAParseThatSucceeds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("nested") << QByteArray("{\"a\":{\"b\":[{\"c\":\"]}\"}]},\"d\":\"\\u00e9\"}");
        QTest::newRow("multibyte") << QByteArray("{\"n\":\"\xc3\xa9\xe2\x82\xac\"}");
        QTest::newRow("array of objects") << QByteArray("[{},{\"x\":[]}] ");
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf {\"cmd\":\"clear\",\"res\":0}");
    }

    // Fed one byte at a time, the verdict agrees with a full parse at every prefix.
    void neverSkipsAParseThatSucceeds()
    {
        QFETCH(QByteArray, bytes);
        JsonDocumentScanner scanner;
        for (int length = 1; length <= bytes.size(); ++length) {
            const QByteArray prefix = bytes.left(length);
            // Each call passes the whole prefix, not the new byte alone, so bytes seen before must
            // not be counted twice.
            scanner.feed(prefix);
            QJsonParseError error;
            QJsonDocument::fromJson(prefix, &error);
            if (error.error == QJsonParseError::NoError)
                QVERIFY2(scanner.mayBeComplete(), prefix.constData());
        }
        // Holds even if the parser had accepted no prefix and the loop had checked nothing.
        QVERIFY(scanner.mayBeComplete());
    }

    // Every short text over the bytes that matter: Qt's parser never accepts
    // one that the scanner calls incomplete or broken, and never accepts a
    // broken one however it goes on.
    void agreesWithQtOnEveryShortText()
    {
        const QByteArray alphabet("\xef\xbb\xbf {}[]\"1,:");
        const int maxLength = 5;
        QList<QByteArray> texts{QByteArray()};
        for (int length = 1; length <= maxLength; ++length) {
            QList<QByteArray> longer;
            for (const QByteArray& text : texts) {
                for (const char c : alphabet)
                    longer.append(text + c);
            }
            for (const QByteArray& text : longer) {
                JsonDocumentScanner scanner;
                scanner.feed(text);
                QJsonParseError error;
                QJsonDocument::fromJson(text, &error);
                const bool parses = error.error == QJsonParseError::NoError;
                QVERIFY2(!parses || scanner.mayBeComplete(), text.toHex().constData());
                if (scanner.isBroken()) {
                    QJsonDocument::fromJson(text + "]}]}", &error);
                    QVERIFY2(error.error != QJsonParseError::NoError, text.toHex().constData());
                }
            }
            texts = longer;
        }
    }

    void resetStartsOver()
    {
        JsonDocumentScanner scanner;
        scanner.feed("{}x");
        scanner.reset();
        // The "x" fed earlier would spoil the verdict if any state outlived the reset.
        scanner.feed("[]");
        QVERIFY(scanner.mayBeComplete());
    }
};

QTEST_APPLESS_MAIN(TestJsonDocumentScanner)
#include "tst_jsondocumentscanner.moc"
