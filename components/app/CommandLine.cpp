#include "CommandLine.h"

#include "IoCall.h"

#include <QByteArray>
#include <cstring>
#include <sys/stat.h>
#include <vector>

void CommandLine::Split(int &argc, char **argv, int waitMs)
{
    m_program = argc > 0 ? argv[0] : nullptr;
    m_order.clear();
    m_kept.clear();
    QList<char *> before;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0) {
            options = false;
            continue;
        }
        m_order.append(argv[i]);
        if (options)
            before.append(argv[i]);
        else
            m_kept.insert(argv[i]);
    }

    // All asked at once, off this thread: a working directory on a share
    // that hangs holds the start for a moment at most.
    const std::vector<QByteArray> names(before.begin(), before.end());
    IoCall<std::vector<bool>> exists([names] {
        std::vector<bool> found;
        for (const QByteArray &name : names) {
            struct stat st = {};
            found.push_back(::stat(name.constData(), &st) == 0);
        }
        return found;
    });
    const std::vector<bool> found =
        exists.Wait(waitMs, waitMs) ? exists.Take() : std::vector<bool>(names.size(), true);

    int count = 0;
    if (m_program)
        argv[count++] = m_program;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (found[size_t(i)])
            m_kept.insert(before[i]);
        else
            argv[count++] = before[i];
    }
    argv[count] = nullptr; // argv holds argc + 1 slots
    argc = count;
}

void CommandLine::Rejoin(int &argc, char **argv) const
{
    // Qt leaves what it did not take in argv, the same pointers moved up.
    const QSet<char *> left(argv + qMin(argc, 1), argv + argc);
    int count = 0;
    if (m_program)
        argv[count++] = m_program;
    for (char *argument : m_order)
        if (m_kept.contains(argument) || left.contains(argument))
            argv[count++] = argument;
    argv[count] = nullptr;
    argc = count;
}
