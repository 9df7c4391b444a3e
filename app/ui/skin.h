// The application's pictures, drawn by code: category icons, expand
// glyphs, the empty-list background and the title-bar look.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

// Icon of format category `category` (16x16).
QPixmap CategoryIcon(int category);
// The expand glyph: a boxed "+" when collapsed, "-" when expanded (11x11).
QPixmap ExpandGlyph(bool expanded);
// The picture behind the empty file list.
QPixmap EmptyListPicture(QSize size);

// Colours of the skinned frame.
inline const QColor kTitleBarColor(52, 86, 139);

class QLabel;
class QToolButton;
class QWidget;
// The skinned title bar of the program's own windows, 30 pixels high:
// `title` at the left, then a button for each of `buttons` (object name,
// text, hint), white on the title colour. The bar passes its events to
// `owner`'s event filter, which drags the window by it. The buttons are
// returned in the order given.
QWidget* MakeTitleBar(QWidget* owner, QLabel* title,
                      std::initializer_list<std::array<const char*, 3>> buttons,
                      std::vector<QToolButton*>* made = nullptr);
inline const QColor kWindowColor(236, 240, 246);

// Pictures of the preview pane's buttons (20x20).
enum class TPaneGlyph { Play, Pause, Stop, Previous, Next, Snapshot, Volume, Muted };
QPixmap PaneGlyph(TPaneGlyph glyph, bool enabled = true);
// The thumb of the seek and volume bars (11x15).
QPixmap TrackThumb();

// Gives a window its designed size before it is first shown: what its
// layout asks for, and `designed` when that is larger, as far as the screen
// has room (never below what the layout needs). A window that
// only takes its layout's size when shown may be created by the window
// system at the toolkit's default size first; without a window manager it
// then stays that small.
void SetDesignedSize(QWidget* window, QSize designed = QSize());

// Moves `window` so that its centre lies on `owner`'s, as far as the
// owner's screen allows.
void CentreOver(QWidget* window, const QWidget* owner);

class QLineEdit;
// Makes a box read-only and look it: the window's colour behind its text,
// no caret; its text can still be selected and copied.
void ShowReadOnly(QLineEdit* box);

// The status line after a snapshot: where it went and the files written.
QString SnapshotStatus(const std::string& folder, const std::vector<std::string>& files);
