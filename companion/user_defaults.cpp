/*
 * Keeps settings in a JSON file through QSettings, using a format whose read and write functions
 * convert between QVariant and JSON. A lookup takes the stored value first, then the defaults
 * registered in memory. Each change passes through write(), which syncs at once and logs when the
 * file stops being writable. toJson serves twice: setObject uses it to refuse a value without a
 * JSON form, and writeJson uses it to build the text.
 */
#include "companion/user_defaults.h"

#include <QByteArray>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <cmath>
#include <optional>

#include "platform/system_log.h"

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
            // JSON has no number for NaN or infinity, so these are refused.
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

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray text = device.readAll();
    // An empty file counts as one without settings; the parser would report an error for it, and
    // returning false tells QSettings that the format is wrong.
    if (text.trimmed().isEmpty()) {
        return true;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        map.insert(it.key(), fromJson(it.value()));
    }
    return true;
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
    : settings_(std::make_unique<QSettings>(jsonFormat(), QSettings::UserScope,
                                            QStringLiteral("Quellbrook"),
                                            QStringLiteral("Lumivar"))) {}

UserDefaults::UserDefaults(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, jsonFormat())) {}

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
    // Taken before the sync, so that only the change from writable to not writable is logged;
    // while the error lasts, further writes add no line.
    const bool wasWritable = isWritable();
    settings_->sync();
    if (wasWritable && !isWritable()) {
        systemLog(LogLevel::error, "com.Quellbrook.Lumivar", "app",
                  "The settings cannot be written to " + settings_->fileName().toStdString());
    }
}

}  // namespace lumivar
