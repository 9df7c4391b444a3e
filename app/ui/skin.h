// The application's pictures, drawn by code: category icons, expand
// glyphs, the empty-list background and the title-bar look.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>

// Icon of format category `category` (16x16).
QPixmap CategoryIcon(int category);
// The expand glyph: a boxed "+" when collapsed, "-" when expanded (11x11).
QPixmap ExpandGlyph(bool expanded);
// The picture behind the empty file list.
QPixmap EmptyListPicture(QSize size);

// Colours of the skinned frame.
inline const QColor kTitleBarColor(52, 86, 139);
inline const QColor kWindowColor(236, 240, 246);

// Pictures of the preview pane's buttons (20x20).
enum class TPaneGlyph { Play, Pause, Stop, Previous, Next, Snapshot, Volume, Muted };
QPixmap PaneGlyph(TPaneGlyph glyph, bool enabled = true);
// The thumb of the seek and volume bars (11x15).
QPixmap TrackThumb();
