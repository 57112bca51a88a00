#pragma once
// The routes of the overlay layer (full-window dialog routes such as the
// call screen), one row per route, keyed by the route's id: opening or
// closing one inserts or removes its row alone, so the QML layer keeps the
// screens of the others as they are.

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

#include "ui/kit/keyed_list_model.h"

namespace lumex {

class RouteOverlayModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the router owns its overlay routes")

 public:
  enum Role { routeIdRole = Qt::UserRole + 1, screenRole, propertiesRole };

  struct Entry {
    int routeId = 0;
    QUrl screen;
    QVariantMap properties;
  };

  explicit RouteOverlayModel(QObject* parent = nullptr) : QAbstractListModel(parent) {
    checkModelInTests(this);
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(_entries.size());
  }
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void append(Entry entry);
  void remove(int routeId);
  void clear();

 private:
  QList<Entry> _entries;
};

}  // namespace lumex
