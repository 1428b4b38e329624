#include "companion/named_image.h"

#include <QFile>

// The resources sit in a static library: nothing would pull their object file into a program
// without this reference. Outside any namespace, as the macro requires.
static void initializeResources() {
    Q_INIT_RESOURCE(lumivar);
}

namespace lumivar {

QIcon namedImage(const QString& name) {
    static const bool initialized = (initializeResources(), true);
    (void)initialized;
    const QString path = QStringLiteral(":/images/") + name + QStringLiteral(".svg");
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFile::exists(path)) {
        return QIcon();
    }
    return QIcon(path);
}

}  // namespace lumivar
