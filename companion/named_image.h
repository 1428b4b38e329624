// Named images: the app's own pictures, looked up by name among its resources
// (":/images/<name>.svg"), such as "StatusBarButtonInUse".
#pragma once

#include <QIcon>
#include <QString>

namespace lumivar {

// The image of that name; a null icon when the app has none.
[[nodiscard]] QIcon namedImage(const QString& name);

}  // namespace lumivar
