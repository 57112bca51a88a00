#pragma once
// The stories screen: the user's own status with its menu (add a story, who
// viewed, delete the newest), then the authors with unseen stories and those
// already seen; a tile opens the viewer, "Добавить сторис" the composer.
// The lists are read anew from the repository after each sync.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>

#include "features/stories/story_models.h"
#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"
#include "ui/stories/statuses_list_model.h"
#include "ui/stories/story_sheet_list_model.h"

namespace lumex {

class StoriesSource;

class StatusesViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString userId READ userId NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
  Q_PROPERTY(QString avatar READ avatar NOTIFY changed)
  Q_PROPERTY(bool hasOwnStories READ hasOwnStories NOTIFY changed)
  Q_PROPERTY(QString ownSubtitle READ ownSubtitle NOTIFY changed)
  Q_PROPERTY(lumex::StatusesListModel* rows READ rows CONSTANT)
  // The own stories with their view counts, and who viewed one of them.
  Q_PROPERTY(lumex::StorySheetListModel* ownViews READ ownViews CONSTANT)
  Q_PROPERTY(lumex::PopupResult* ownViewsAnswer READ ownViewsAnswer NOTIFY sheetsChanged)
  Q_PROPERTY(lumex::StorySheetListModel* viewers READ viewers CONSTANT)
  Q_PROPERTY(lumex::PopupResult* viewersAnswer READ viewersAnswer NOTIFY sheetsChanged)

 public:
  static inline const QString addHintText = QStringLiteral("Нажмите, чтобы добавить обновление");
  static inline const QString deleteFailedText = QStringLiteral("Не удалось удалить сторис");
  static inline const QString viewsFailedText = QStringLiteral("Не удалось загрузить просмотры");

  explicit StatusesViewModel(QObject* parent = nullptr);
  StatusesViewModel(StoriesSource* source, QObject* parent = nullptr);
  ~StatusesViewModel() override;

  // Made by QML: the stories port of its engine.
  void classBegin() override;
  void componentComplete() override { reload(); }

  QString userId() const { return _userId; }
  QString displayName() const;
  QString avatar() const;
  bool hasOwnStories() const { return !_myStories.isEmpty(); }
  QString ownSubtitle() const;
  StatusesListModel* rows() { return &_rows; }
  StorySheetListModel* ownViews() { return &_ownViews; }
  PopupResult* ownViewsAnswer() const { return _ownViewsAnswer.get(); }
  StorySheetListModel* viewers() { return &_viewers; }
  PopupResult* viewersAnswer() const { return _viewersAnswer.get(); }
  const QList<StoryBucket>& buckets() const { return _buckets; }
  const QList<StoryItem>& myStories() const { return _myStories; }

  // The own tile: the composer without own stories, else the viewer on them.
  Q_INVOKABLE void openOwn() { tapOwn(); }
  Q_INVOKABLE void addStory() { createStory(); }
  Q_INVOKABLE void openBucket(int bucketIndex) { openStories(bucketIndex); }
  Q_INVOKABLE void showOwnViews() { showMyStoriesViews(); }
  Q_INVOKABLE void deleteNewest() { deleteLast(); }

  QCoro::Task<> reload();
  QCoro::Task<> tapOwn();
  QCoro::Task<> createStory();
  QCoro::Task<> openStories(int bucketIndex);
  QCoro::Task<> showMyStoriesViews();
  QCoro::Task<> deleteLast();

 signals:
  void changed();
  void sheetsChanged();
  void snack(const QString& text);

 private:
  QCoro::Task<> _openViewer(QList<StoryBucket> buckets, int index);
  QCoro::Task<> _showViews(QString storyId);
  QCoro::Task<QList<StatusView>> _viewersOf(QString storyId);

  StoriesSource* _source;
  QString _userId = QStringLiteral("me");
  QList<StoryBucket> _buckets;
  QList<StoryItem> _myStories;
  StatusesListModel _rows;
  StorySheetListModel _ownViews;
  StorySheetListModel _viewers;
  std::unique_ptr<PopupResult> _ownViewsAnswer;
  std::unique_ptr<PopupResult> _viewersAnswer;
  bool _viewerOpen = false;
  bool _published = false;
  bool _deleting = false;
  Lifetime _lifetime;
};

}  // namespace lumex
