// UserDefaults: the app's settings as keys and values, stored in one file per user (a JSON text,
// so that a bool reads back as a bool and a dictionary as a dictionary), with registered defaults
// held in memory beneath the stored values and never written. A file that cannot be read as
// settings (not JSON, no JSON object, above kMaxSettingsFileBytes, not a file) is never written
// over: it is renamed <name>.unreadable-<UTC time>, named in one log line, and the settings start
// from their defaults. A value of an unexpected type in a readable file is kept as it is; each
// reader checks the type it needs.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

namespace lumivar {

// The largest settings file read: the app's own take a few kilobytes.
inline constexpr qint64 kMaxSettingsFileBytes = 1 << 20;

class UserDefaults {
  public:
    // The user's defaults: Quellbrook/Lumivar.json in the user's configuration folder
    // ($XDG_CONFIG_HOME, default ~/.config).
    UserDefaults();
    // The defaults kept in the file at filePath (tests use one in a temporary folder).
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The stored value, else the registered one, else false; a value that is not a bool reads
    // as QVariant::toBool reads it (a number other than 0, the text "true").
    [[nodiscard]] bool boolForKey(const QString& key) const;
    void setBool(bool value, const QString& key);

    // The stored value, else the registered one, else an invalid QVariant.
    [[nodiscard]] QVariant objectForKey(const QString& key) const;
    // Stores value under key and writes the file; an invalid value removes the key. Values are
    // bools, numbers, texts, byte arrays, nulls, and lists and maps of those; anything else is
    // refused (false) and nothing changes.
    [[nodiscard]] bool setObject(const QVariant& value, const QString& key);

    // Merges defaults into the registered ones (a key registered again takes the new value).
    void registerDefaults(const QVariantMap& defaults);

    // False after a write that failed (a folder that cannot be written, say).
    [[nodiscard]] bool isWritable() const;
    [[nodiscard]] QString fileName() const { return settings_->fileName(); }

  private:
    void write();

    std::unique_ptr<QSettings> settings_;
    QVariantMap registered_;
};

}  // namespace lumivar
