/*
 * Builds a fixed catalog of animated smiles from two constant tables and answers lookups and
 * display sizes for it. Each pack cycles through the shared stems to derive its items' ids, asset
 * paths and labels. The packs, the flat item list and the id index are built in that order, each
 * on first use from the one before, and then stay unchanged for the life of the process.
 */
#include "features/common/widgets/smile_catalog.h"

#include <algorithm>
#include <array>

namespace lumex {

namespace {

struct PackSpec {
  const char* id;
  const char* title;
  // Items run from index 0 to count - 1, so 37 ends at "scratch_one-s_head" and 289 ends at
  // "blush_8".
  int count;
  double size;
};

// Tab order, sizes and counts are fixed; so is the smiles' order within a pack.
constexpr std::array<PackSpec, 8> kPacks{{
    {"big", "Большие", 37, 48},
    {"mini", "Мини", 67, 28},
    {"classic", "Классика", 67, 36},
    {"people", "Люди", 109, 36},
    {"animals", "Животные", 123, 36},
    {"food", "Еда", 116, 36},
    {"faces", "Лица", 289, 36},
    {"holiday", "Праздник", 45, 36},
}};

struct Stem {
  const char* file;
  const char* label;
};

// File-name stems and their readable names; larger packs repeat them with a
// variant number ("kiss_2", "Поцелуй 2"). No stem ends in a digit, so the
// numbered variants never collide with a stem.
constexpr std::array<Stem, 40> kStems{{
    {"smile", "Улыбка"},
    {"laugh", "Смех"},
    {"wink", "Подмигивание"},
    {"kiss", "Поцелуй"},
    {"cool", "Круто"},
    {"cry", "Плач"},
    {"angry", "Злость"},
    {"love", "Любовь"},
    {"blush", "Смущение"},
    {"surprise", "Удивление"},
    {"sleep", "Сон"},
    {"think", "Раздумье"},
    {"clap", "Аплодисменты"},
    {"dance", "Танец"},
    {"wave", "Привет"},
    {"yes", "Да"},
    {"no", "Нет"},
    {"hug", "Объятие"},
    {"shy", "Стеснение"},
    {"tongue", "Язык"},
    {"sad", "Грусть"},
    {"scared", "Испуг"},
    {"sick", "Простуда"},
    {"party", "Вечеринка"},
    {"music", "Музыка"},
    {"heart", "Сердце"},
    {"star", "Звезда"},
    {"sun", "Солнце"},
    {"rain", "Дождь"},
    {"coffee", "Кофе"},
    {"cake", "Торт"},
    {"flower", "Цветок"},
    {"gift", "Подарок"},
    {"fire", "Огонь"},
    {"rock", "Рок"},
    {"facepalm", "Рука на лице"},
    {"scratch_one-s_head", "Чешет голову"},
    {"thumbs_up", "Класс"},
    {"ok", "Хорошо"},
    {"bye", "Пока"},
}};

// The index picks the stem by remainder and the variant by quotient: index 43 gives stem 3 and
// variant 2, so "kiss_2". Changing the number of stems therefore shifts which names every pack
// larger than the table contains.
SmileItem makeItem(const PackSpec& pack, int index) {
  const Stem& stem = kStems[size_t(index) % kStems.size()];
  const int variant = index / int(kStems.size()) + 1;
  QString base = QString::fromLatin1(stem.file);
  // Labels are Cyrillic, so they need UTF-8 decoding; the stems are plain ASCII.
  QString label = QString::fromUtf8(stem.label);
  if (variant > 1) {
    base += QLatin1Char('_') + QString::number(variant);
    label += QLatin1Char(' ') + QString::number(variant);
  }
  const QString packId = QString::fromLatin1(pack.id);
  // The mini pack's files carry the pack's name as a suffix.
  if (packId == QLatin1String("mini")) base += QLatin1String("_mini");
  // Only the id loses its hyphens, because the token pattern does not accept them; the asset path
  // keeps the file's real name. Thus "scratch_one-s_head" in the big pack gets the id
  // "smile_big_scratch_one_s_head".
  QString idName = base;
  idName.replace(QLatin1Char('-'), QLatin1Char('_'));
  return SmileItem{
      QStringLiteral("smile_") + packId + QLatin1Char('_') + idName,
      QStringLiteral("assets/smiles/") + packId + QLatin1Char('/') + base + QStringLiteral(".gif"),
      QStringLiteral("🙂"),
      label,
      packId,
      pack.size,
  };
}

QList<SmilePack> buildPacks() {
  QList<SmilePack> packs;
  for (const PackSpec& spec : kPacks) {
    SmilePack pack{QString::fromLatin1(spec.id), QString::fromUtf8(spec.title), {}, spec.size};
    pack.items.reserve(spec.count);
    for (int i = 0; i < spec.count; ++i) pack.items.append(makeItem(spec, i));
    packs.append(std::move(pack));
  }
  return packs;
}

}  // namespace

const QList<SmilePack>& SmileCatalog::packs() {
  static const QList<SmilePack> packs = buildPacks();
  return packs;
}

const QList<SmileItem>& SmileCatalog::items() {
  static const QList<SmileItem> items = [] {
    QList<SmileItem> all;
    for (const SmilePack& pack : packs()) all.append(pack.items);
    return all;
  }();
  return items;
}

// The pointers refer to elements of the static list in items(), so they stay valid only while that
// list is never modified or rebuilt.
const QHash<QString, const SmileItem*>& SmileCatalog::byId() {
  static const QHash<QString, const SmileItem*> map = [] {
    QHash<QString, const SmileItem*> byId;
    for (const SmileItem& item : items()) byId.insert(item.id, &item);
    return byId;
  }();
  return map;
}

// Expects the id without colons, and gives null for an unknown one.
const SmileItem* SmileCatalog::find(const QString& id) { return byId().value(id, nullptr); }

// Capture 1 is the bare id to look up. A match proves only the form, so the lookup can still give
// null.
const QRegularExpression& SmileCatalog::tokenRegExp() {
  static const QRegularExpression pattern(QStringLiteral(":(smile_[a-z0-9_]+):"));
  return pattern;
}

QString SmileCatalog::tabLabel(const SmilePack& pack) {
  return pack.title + QStringLiteral(" (") + QString::number(pack.items.size()) + QLatin1Char(')');
}

// Only the 48-unit pack reaches the threshold and gets six columns.
int SmileCatalog::pickerColumns(const SmilePack& pack) { return pack.size >= 44 ? 6 : 8; }

// Clamping evens out the packs: size 48 becomes 34 in the composer but stays 48 in text, while 28
// is unchanged in both.
double SmileCatalog::sideFor(const SmileItem& item, SmilePlace place) {
  switch (place) {
    case SmilePlace::picker:
      return item.size;
    case SmilePlace::composer:
      return std::clamp(item.size, 22.0, 34.0);
    case SmilePlace::text:
      return std::clamp(item.size, 24.0, 48.0);
    case SmilePlace::compactText:
      return 18;
  }
  return item.size;
}

}  // namespace lumex
