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

} // namespace PageModule
