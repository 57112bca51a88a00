#pragma once
// A page's view-model closes its own page: the router's top route when its
// screen is the page (a QObject ancestor of the view-model), nothing else.

#include <QObject>

namespace lumex {

// True when the top route was this view-model's page and has been popped.
bool popOwnRoute(const QObject* viewModel);

}  // namespace lumex
