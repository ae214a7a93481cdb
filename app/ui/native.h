#pragma once
// The widget kit's one entry point for dialogs: BodyLabel, CaptionLabel,
// CardWidget, Icon, PlainTextEdit, PrimaryPushButton, PushButton,
// SegmentedWidget, StrongBodyLabel and round_menu.
#include "app/ui/native/icons.h"
#include "app/ui/native/widgets.h"
