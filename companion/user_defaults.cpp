#include "companion/user_defaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <cmath>
#include <optional>
#include <variant>

#include "companion/companion_log.h"

namespace lumivar {
namespace {

// A byte array has no JSON form of its own: it is stored as an object with this one key and its
// Base64 text.
const QString kBytesKey = QStringLiteral("@bytes");

std::optional<QJsonValue> toJson(const QVariant& value);

std::optional<QJsonValue> toJsonArray(const QVariantList& list) {
    QJsonArray array;
    for (const QVariant& item : list) {
        const std::optional<QJsonValue> json = toJson(item);
        // One item without a JSON form refuses the whole list, so that no shortened list is
        // stored.
        if (!json) {
            return std::nullopt;
        }
        array.append(*json);
    }
    return array;
}

std::optional<QJsonValue> toJsonObject(const QVariantMap& map) {
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const std::optional<QJsonValue> json = toJson(it.value());
        if (!json) {
            return std::nullopt;
        }
        object.insert(it.key(), *json);
    }
    return object;
}

std::optional<QJsonValue> toJson(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return QJsonValue(value.toBool());
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return QJsonValue(value.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            if (!std::isfinite(value.toDouble())) {
                return std::nullopt;
            }
            return QJsonValue(value.toDouble());
        case QMetaType::QString:
            return QJsonValue(value.toString());
        case QMetaType::QByteArray:
            return QJsonObject{{kBytesKey, QString::fromLatin1(value.toByteArray().toBase64())}};
        case QMetaType::QStringList:
        case QMetaType::QVariantList:
            return toJsonArray(value.toList());
        case QMetaType::QVariantMap:
            return toJsonObject(value.toMap());
        case QMetaType::Nullptr:
            // A null read from the file goes back as it came.
            return QJsonValue(QJsonValue::Null);
        default:
            // Above 2^63, or a type of its own: nothing that reads back as written.
            return std::nullopt;
    }
}

QVariant fromJson(const QJsonValue& json) {
    if (json.isObject()) {
        const QJsonObject object = json.toObject();
        // Only an object with this single key and a text value is bytes: {"@bytes": "SGk="} reads
        // back as the two bytes of "Hi", while a second key makes it an ordinary map.
        if (object.size() == 1 && object.contains(kBytesKey) && object[kBytesKey].isString()) {
            return QByteArray::fromBase64(object[kBytesKey].toString().toLatin1());
        }
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it) {
            map.insert(it.key(), fromJson(it.value()));
        }
        return map;
    }
    if (json.isArray()) {
        QVariantList list;
        for (const QJsonValue& item : json.toArray()) {
            list.append(fromJson(item));
        }
        return list;
    }
    return json.toVariant();
}

// The settings as read from the file's text, or why the text cannot be read as settings. An
// empty text is no settings yet.
std::variant<QJsonObject, QString> parseSettings(const QByteArray& text) {
    if (text.size() > kMaxSettingsFileBytes) {
        return QStringLiteral("it is larger than %1 bytes").arg(kMaxSettingsFileBytes);
    }
    if (text.trimmed().isEmpty()) {
        return QJsonObject();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return QStringLiteral("it is not JSON: %1 at byte %2")
            .arg(error.errorString())
            .arg(error.offset);
    }
    if (!document.isObject()) {
        return QStringLiteral("it holds no JSON object");
    }
    return document.object();
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const auto settings = parseSettings(device.read(kMaxSettingsFileBytes + 1));
    if (!std::holds_alternative<QJsonObject>(settings)) {
        return false;
    }
    const QJsonObject& object = std::get<QJsonObject>(settings);
    for (auto it = object.begin(); it != object.end(); ++it) {
        map.insert(it.key(), fromJson(it.value()));
    }
    return true;
}

// Why the file at path cannot be read as settings; empty when it can, or when there is none.
std::optional<QString> unreadableReason(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return std::nullopt;
    }
    if (!info.isFile()) {
        return QStringLiteral("it is not a file");
    }
    if (info.size() > kMaxSettingsFileBytes) {
        return QStringLiteral("it is larger than %1 bytes").arg(kMaxSettingsFileBytes);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("it cannot be opened: ") + file.errorString();
    }
    const auto settings = parseSettings(file.read(kMaxSettingsFileBytes + 1));
    if (const QString* reason = std::get_if<QString>(&settings)) {
        return *reason;
    }
    return std::nullopt;
}

// A name next to path that nothing has yet: path.unreadable-<UTC time>, with a number after it
// when two are set aside within a second.
QString setAsideName(const QString& path) {
    const QString base =
        path + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString name = base;
    for (int n = 2; QFileInfo::exists(name); ++n) {
        name = base + QLatin1Char('-') + QString::number(n);
    }
    return name;
}

// A settings file that cannot be read would be written over with the defaults, and every setting
// in it lost: it is moved aside instead, kept for the user, and named in the log. True when it
// was moved.
bool setAsideIfUnreadable(const QString& path) {
    const std::optional<QString> reason = unreadableReason(path);
    if (!reason) {
        return false;
    }
    const QString aside = setAsideName(path);
    QFile file(path);
    const bool moved = file.rename(aside);
    const QString outcome =
        moved ? QStringLiteral("it was kept as %1, and the settings start from their defaults")
                    .arg(aside)
              : QStringLiteral("it could not be kept as %1 (%2) and is left as it is")
                    .arg(aside, file.errorString());
    appLog.error(QStringLiteral("The settings file %1 cannot be read (%2): %3")
                     .arg(path, *reason, outcome)
                     .toStdString());
    return moved;
}

// The map is flat: QSettings joins groups and key with '/', so a value set under "window/width"
// becomes one member of that name, not a nested object.
bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // setObject let only storable values in.
        if (const std::optional<QJsonValue> json = toJson(it.value())) {
            object.insert(it.key(), *json);
        }
    }
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat() {
    // Registered once, at first use, and shared by both constructors; QSettings has a limited
    // number of slots for custom formats.
    static const QSettings::Format format = QSettings::registerFormat("json", readJson, writeJson);
    return format;
}

}  // namespace

UserDefaults::UserDefaults()
    : UserDefaults(QSettings(jsonFormat(), QSettings::UserScope, QStringLiteral("Quellbrook"),
                             QStringLiteral("Lumivar"))
                       .fileName()) {}

UserDefaults::UserDefaults(const QString& filePath) {
    setAsideIfUnreadable(filePath);
    settings_ = std::make_unique<QSettings>(filePath, jsonFormat());
}

UserDefaults::~UserDefaults() = default;

bool UserDefaults::boolForKey(const QString& key) const {
    return objectForKey(key).toBool();
}

void UserDefaults::setBool(bool value, const QString& key) {
    settings_->setValue(key, value);
    write();
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    // A stored value hides the default even when it is false: with true registered, setBool(false)
    // gives false, and removing the key gives true again.
    if (settings_->contains(key)) {
        return settings_->value(key);
    }
    return registered_.value(key);
}

bool UserDefaults::setObject(const QVariant& value, const QString& key) {
    if (!value.isValid()) {
        // QSettings also removes the keys below this one: removing "a" takes "a/b" with it.
        settings_->remove(key);
        write();
        return true;
    }
    // Checked before anything changes, so a refused value leaves the old one in place.
    if (!toJson(value)) {
        return false;
    }
    settings_->setValue(key, value);
    write();
    return true;
}

// Defaults stay in memory and are not written to the file, so each run has to register them again;
// a later call replaces a default of the same key.
void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        registered_.insert(it.key(), it.value());
    }
}

bool UserDefaults::isWritable() const {
    return settings_->status() != QSettings::AccessError;
}

void UserDefaults::write() {
    const bool wasWritable = isWritable();
    // Writing merges what is in the file now, and a file made unreadable meanwhile would be
    // written over. Set aside, it leaves nothing to merge: what this process knew is written anew.
    if (setAsideIfUnreadable(settings_->fileName())) {
        for (const QString& key : settings_->allKeys()) {
            settings_->setValue(key, settings_->value(key));
        }
    }
    settings_->sync();
    if (wasWritable && !isWritable()) {
        appLog.error("The settings cannot be written to " + settings_->fileName().toStdString());
    }
}

}  // namespace lumivar
