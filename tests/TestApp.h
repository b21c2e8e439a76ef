#pragma once
// A test's main: the application object the components expect, with reports
// captured instead of shown in a box.

#include "TApplication.h"

#include <QStringList>
#include <QTest>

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
        app.Initialize();                                                                          \
        app.OnException = [](const QString &message) { ReportLog::Messages().append(message); };   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
