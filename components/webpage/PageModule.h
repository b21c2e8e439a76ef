#pragma once
// Loads the web page module on first need.

#include <QString>

class PageView;
class QWidget;

namespace PageModule {

// A new page view in parent; null when the module cannot be loaded, with the
// reason in error.
PageView *create(QWidget *parent, QString *error = nullptr);
// Loads the module (not yet the engine it links); false, with the reason in
// error, when it cannot be loaded.
bool load(QString *error = nullptr);
// Whether the module (and so the web engine) is loaded in this process.
bool isLoaded();

// What in this process's setting would make the engine end the whole program
// as it starts; the module is not loaded while there is one.
enum class Obstacle
{
    None,
    TooFewDescriptors,      // the descriptor limit, even raised, is below what it needs
    SharedMemoryUnwritable, // it keeps its shared memory in /dev/shm, and aborts without
};
// Checked once, raising the descriptor limit to its hard limit on the way;
// descriptors tells the limit found.
Obstacle obstacle(qint64 *descriptors = nullptr);

} // namespace PageModule
