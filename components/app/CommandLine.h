#pragma once
// The command line shared between Qt and the program, split before the
// application object exists: Qt may read as its own options only the
// arguments before "--" that name no existing file, so that a file called
// "-platform" or "-style=x" is opened rather than taken as an option.

#include <QList>
#include <QSet>

class CommandLine
{
public:
    // Moves the arguments Qt may read to the front of argv (argv[0] first)
    // and sets argc to their count. An argument whose file does not answer
    // within waitMs (a share that hangs) is taken as naming one.
    void Split(int &argc, char **argv, int waitMs = 100);
    // Once Qt has taken its options out of what Split gave it: argv holds the
    // program's arguments again, argv[0] first, in the order given and
    // without the "--" that ended the options.
    void Rejoin(int &argc, char **argv) const;

private:
    char *m_program = nullptr;
    QList<char *> m_order; // every argument but argv[0] and the "--"
    QSet<char *> m_kept;   // those never given to Qt
};
