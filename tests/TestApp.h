#pragma once
// A test's main: the application object the components expect, with reports
// captured instead of shown in a box.

#include "TApplication.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTest>

// A process now running, as /proc tells it.
struct ProcessEntry
{
    QByteArray state; // R, S, T, ...
    qint64 parent = 0;
    QByteArray commandLine; // its arguments, separated by NULs
};

// Every process now running, by pid.
inline QHash<qint64, ProcessEntry> ProcessTable()
{
    QHash<qint64, ProcessEntry> table;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const qint64 pid = entry.toLongLong();
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (pid <= 0 || !stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: comm may hold blanks and brackets.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        table.insert(pid, {fields.value(0), fields.value(1).toLongLong(), cmdline.readAll()});
    }
    return table;
}

// The reports made since the last Take().
class ReportLog
{
public:
    static QStringList &Messages()
    {
        static QStringList messages;
        return messages;
    }
    static QStringList Take() { return std::exchange(Messages(), {}); }
};

#define QUILLOM_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        /* The test's own arguments are not the program's. */                                      \
        app.SetParams({app.ParamStr(0)});                                                          \
        app.Initialize();                                                                          \
        app.OnException = [](const QString &message) { ReportLog::Messages().append(message); };   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
