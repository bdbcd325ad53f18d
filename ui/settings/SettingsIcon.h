#pragma once

#include <QIcon>

// The settings icon: a cardboard box with a wrench across it, drawn here rather than shipped.
QIcon settingsIcon();
