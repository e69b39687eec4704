#include "support/conversion_fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The confinement, tried from inside by confinement_probe, which confines itself as the helper
// does and then attempts what a decoder exploit would.
class TestConfinement : public QObject {
    Q_OBJECT

private:
    ConversionFixture fx;

private Q_SLOTS:
    void confinedProcessCannotOpenFilesOrSockets() {
        const QString existing = fx.save_bytes(u"geheim.txt"_s, "Schlüssel");
        const QString created = fx.path(u"neu.txt"_s);
        QProcess probe;
        probe.start(QStringLiteral(CONFINEMENT_PROBE), {existing, created});
        QVERIFY(probe.waitForFinished(20000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, (QStringList{
                            u"read_open_file: ok"_s,
                            u"thread: ok"_s,
                            u"open: EPERM"_s,
                            u"openat: EPERM"_s,
                            u"creat: EPERM"_s,
                            u"unlink: EPERM"_s,
                            u"socket_inet: EPERM"_s,
                            u"socket_unix: EPERM"_s,
                            u"kill_parent: EPERM"_s,
                            u"fork: EPERM"_s,
                            u"execve: EPERM"_s,
                        }));
        QVERIFY(!QFileInfo::exists(created));
        QVERIFY(QFileInfo::exists(existing));
    }

    void confinedProcessCannotSwitchToOtherSystemCallNumbers() {
        const QString existing = fx.save_bytes(u"geheim2.txt"_s, "Schlüssel");
        QProcess probe;
        probe.start(QStringLiteral(CONFINEMENT_PROBE), {u"--x32"_s, existing});
        QVERIFY(probe.waitForFinished(20000));
        QVERIFY2(!probe.readAllStandardOutput().contains("x32_openat: ok"), "x32 open worked");
    }
};

QTEST_GUILESS_MAIN(TestConfinement)
#include "test_confinement.moc"
