/*
 * Walks up the QObject parents of a view-model and pops the top route only if its screen is among
 * them.
 */
#include "ui/conversations/own_route.h"

#include "ui/shell/app_router.h"

namespace lumex {

bool popOwnRoute(const QObject* viewModel) {
  AppRouter* navigator = AppRouter::of(viewModel);
  if (!navigator) return false;
  AppRouter& router = *navigator;
  const QList<AppRouter::Entry>& entries = router.entries();
  if (entries.isEmpty() || !entries.last().item) return false;
  for (const QObject* ancestor = viewModel ? viewModel->parent() : nullptr; ancestor;
       ancestor = ancestor->parent()) {
    if (entries.last().item == ancestor) {
      // Returns right after the pop, because `entries` refers to the router's own list, which the
      // pop changes.
      router.pop();
      return true;
    }
  }
  return false;
}

}  // namespace lumex
