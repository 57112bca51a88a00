#pragma once
// The fixed catalogue of smiles and the token that names a smile inside
// ordinary message text (":smile_<pack>_<name>:").

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace lumex {

struct SmileItem {
  QString id;
  QString assetPath;
  QString fallbackEmoji;
  QString label;
  QString packId;
  double size = 0;
};

struct SmilePack {
  QString id;
  QString title;
  QList<SmileItem> items;
  double size = 0;
};

// Where a smile is drawn; each place has its own rule for the side length.
enum class SmilePlace { picker, composer, text, compactText };

class SmileCatalog {
 public:
  SmileCatalog() = delete;

  // The eight packs in tab order; built once, on first use.
  static const QList<SmilePack>& packs();
  // Every smile of every pack, packs in order.
  static const QList<SmileItem>& items();
  static const QHash<QString, const SmileItem*>& byId();
  // Null when the id is not in the catalogue.
  static const SmileItem* find(const QString& id);
  // ":(smile_[a-z0-9_]+):", case-sensitive; group 1 is the id.
  static const QRegularExpression& tokenRegExp();

  static QString tokenOf(const SmileItem& item) { return QLatin1Char(':') + item.id + QLatin1Char(':'); }
  // "Title (n)".
  static QString tabLabel(const SmilePack& pack);
  // 6 columns for large smiles, 8 for the rest.
  static int pickerColumns(const SmilePack& pack);
  // The side length of a smile at that place.
  static double sideFor(const SmileItem& item, SmilePlace place);
};

}  // namespace lumex
