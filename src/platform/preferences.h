#pragma once
// The key-value preferences store: booleans, strings and string lists under
// dotted keys.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace lumex {

class Preferences {
 public:
  virtual ~Preferences() = default;
  // A value of another type than asked for reads as nullopt.
  virtual std::optional<bool> getBool(const QString& key) const = 0;
  virtual std::optional<QString> getString(const QString& key) const = 0;
  virtual std::optional<QStringList> getStringList(const QString& key) const = 0;
  virtual bool contains(const QString& key) const = 0;
  virtual QStringList keys() const = 0;
  // Writes throw std::runtime_error when the value could not be saved.
  virtual void setBool(const QString& key, bool value) = 0;
  virtual void setString(const QString& key, const QString& value) = 0;
  virtual void setStringList(const QString& key, const QStringList& value) = 0;
  virtual void remove(const QString& key) = 0;
};

// Values of type bool, QString or QStringList in a map; base for the file store.
class InMemoryPreferences : public Preferences {
 public:
  std::optional<bool> getBool(const QString& key) const override;
  std::optional<QString> getString(const QString& key) const override;
  std::optional<QStringList> getStringList(const QString& key) const override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;
  void setBool(const QString& key, bool value) override;
  void setString(const QString& key, const QString& value) override;
  void setStringList(const QString& key, const QStringList& value) override;
  void remove(const QString& key) override;

 protected:
  // Called after every change; the file store saves here.
  virtual void changed() {}
  QMap<QString, QVariant> _values;
};

}  // namespace lumex
