#include "PageModule.h"

#include "InstalledPath.h"
#include "PageView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// Qt's global share context, exported by Qt GUI without a public header.
QOpenGLContext *qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

QLibrary *g_module = nullptr;
PageViewFactory g_factory = nullptr;

// The engine asks for a GL context shared with its own, which it would make at
// start-up if linked into the program; made here it costs nothing until the
// first page. Composing in software, it only reads the context's format, so
// the context is not made real: no GL driver is loaded for it.
void prepareSharedContext(bool software)
{
    if (qt_gl_global_share_context())
        return;
    auto *context = new QOpenGLContext(qApp);
    if (!software) {
        context->create(); // may fail (no GL); the engine then draws in software
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    qt_gl_set_global_share_context(context);
}

// Descriptors the engine opens for a few pages at once, with room to spare:
// below it, it aborts the process on the first page.
constexpr rlim_t MinDescriptors = 512;

rlim_t raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

bool sharedMemoryWritable()
{
    char name[] = "/dev/shm/.quillom-XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0)
        return false;
    ::unlink(name);
    const bool written = ::ftruncate(fd, 4096) == 0;
    ::close(fd);
    return written;
}

QStringList candidates()
{
    return InstalledOrBuiltCandidates(QStringLiteral(QUILLOM_PAGE_MODULE_RELATIVE_DIR),
                                      QStringLiteral(QUILLOM_PAGE_MODULE_BUILD_DIR),
                                      QStringLiteral(QUILLOM_PAGE_MODULE_NAME));
}

} // namespace

PageModule::Obstacle PageModule::obstacle(qint64 *descriptors)
{
    static const rlim_t limit = raiseDescriptorLimit();
    static const Obstacle found = limit != RLIM_INFINITY && limit < MinDescriptors
                                      ? Obstacle::TooFewDescriptors
                                  : !sharedMemoryWritable() ? Obstacle::SharedMemoryUnwritable
                                                            : Obstacle::None;
    if (descriptors)
        *descriptors = limit == RLIM_INFINITY ? -1 : qint64(limit);
    return found;
}

bool PageModule::load(QString *error)
{
    if (g_factory)
        return true;
    if (obstacle() != Obstacle::None) {
        if (error)
            *error = QStringLiteral("the engine cannot start in this process");
        return false;
    }
    // The engine's sandbox cannot run as root; turn it off only then.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Pages are composed in software unless the user chose otherwise: a view
    // drawn with GL would make Qt rebuild the main window's surface when the
    // first page joins it, and the whole window would go black meanwhile.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    prepareSharedContext(qgetenv("QT_QUICK_BACKEND") == "software");
    // The engine describes its start-up at length; QT_LOGGING_RULES still
    // brings it back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    QString reason;
    for (const QString &path : candidates()) {
        if (!QFileInfo::exists(path))
            continue;
        auto *library = new QLibrary(path, qApp);
        auto factory = reinterpret_cast<PageViewFactory>(library->resolve(PageViewFactoryName));
        if (factory) {
            g_module = library;
            g_factory = factory;
            return true;
        }
        reason = library->errorString();
        delete library;
    }
    if (error)
        *error =
            reason.isEmpty() ? QStringLiteral("%1 not found").arg(candidates().join(", ")) : reason;
    return false;
}

PageView *PageModule::create(QWidget *parent, QString *error)
{
    return load(error) ? g_factory(parent) : nullptr;
}

bool PageModule::isLoaded()
{
    return g_module && g_module->isLoaded();
}
