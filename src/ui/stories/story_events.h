#pragma once
// What the stories screens tell each other while one is open over another:
// the viewer marked a story viewed, the composer published.

#include <QObject>

namespace lumex {

class StoryEvents : public QObject {
  Q_OBJECT
 public:
  static StoryEvents& instance() {
    static auto* events = new StoryEvents();  // lives for the process
    return *events;
  }

 signals:
  void storyViewed();
  void storyPublished();

 private:
  StoryEvents() = default;
};

}  // namespace lumex
