/*
 * Lets the user place watermark layers, text or image, over a preview of one job's source video,
 * and writes them back into the job's WaterMarks list. Each row of the layer list is a TWmRow
 * whose Rec holds the layer's settings and a pointer to its layer in the view, so list order and
 * layer order move together. The player decodes on its own thread: the hook copies each frame
 * under frameMutex_ and queues at most one FrameArrived call, which shows the frame on the main
 * thread with layers shown or hidden by time. loading_ is set while code fills controls, so their
 * change signals do not edit a row. Execute calls Start before exec, PlayerFileOpen loads the
 * stored layers, Ok stores the rows, and done runs Teardown once.
 */
#include "frmwatermark.h"

#include "layerview.h"
#include "named.h"
#include "playerbuttons.h"
#include "skin.h"
#include "snapshot.h"
#include "trackbar.h"
#include "utils.h"
#include "videopanel.h"
#include "watermarkrenderer.h"

#include <QApplication>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The player draws into a hidden panel of this fixed size; the visible view may shrink to two
// thirds of it, 394 x 284 in integer arithmetic.
constexpr int kPreviewWidth = 592; // the player's screen: the hidden imgPreview
constexpr int kPreviewHeight = 427;
// Height of each layer-list row; the list is kRowHeight * 5 + 4 = 124 pixels high, which shows
// five rows.
constexpr int kRowHeight = 24;
const char* const kImageFilter = "Bitmap files (*.bmp);;"
                                 "Image files (*.bmp *.png *.jpg *.jpeg *.gif *.tif *.tiff);;"
                                 "All files (*)";

// The desktop's own colours, after the standard ones in the colour lists.
struct TSystemColour {
    const char* Name;
    QPalette::ColorRole Role;
};
// Each entry adds the application palette's colour for its role at the moment the list is filled,
// after the standard colours, as a BGR word like theirs.
constexpr TSystemColour kSystemColours[] = {
    {"Window", QPalette::Window},
    {"Window Text", QPalette::WindowText},
    {"Base", QPalette::Base},
    {"Text", QPalette::Text},
    {"Button", QPalette::Button},
    {"Button Text", QPalette::ButtonText},
    {"Highlight", QPalette::Highlight},
    {"Highlighted Text", QPalette::HighlightedText},
    {"Tool Tip", QPalette::ToolTipBase},
    {"Tool Tip Text", QPalette::ToolTipText},
};

// Only red, green and blue are passed, so the colour's alpha is dropped.
uint32_t BgrOf(const QColor& c) {
    return WmBgr(c.red(), c.green(), c.blue());
}

// A 16 x 12 colour sample with a one-pixel grey edge; drawRect(0, 0, 15, 11) with a one-pixel pen
// covers the outermost pixels.
QIcon Swatch(uint32_t bgr) {
    QPixmap p(16, 12);
    p.fill(ColourFromBgr(bgr));
    QPainter painter(&p);
    painter.setPen(QColor(96, 96, 96));
    painter.drawRect(0, 0, 15, 11);
    return QIcon(p);
}

// Each item's data is its BGR word: ColourOf reads it back and SelectColour searches by it. When a
// system colour equals a standard one, findData returns the first, standard, entry.
void FillColours(QComboBox* box) {
    for (const TWmNamedColour& c : WmStandardColours())
        box->addItem(Swatch(c.Bgr), c.Name, QVariant::fromValue(c.Bgr));
    const QPalette palette = QApplication::palette();
    for (const TSystemColour& c : kSystemColours) {
        const uint32_t bgr = BgrOf(palette.color(c.Role));
        box->addItem(Swatch(bgr), c.Name, QVariant::fromValue(bgr));
    }
}

// An empty box has no current data, and an invalid QVariant converts to 0.
uint32_t ColourOf(const QComboBox* box) {
    return box->currentData().toUInt();
}

QString TimeQText(int64_t seconds) {
    return QString::fromStdString(TimeText(seconds));
}

// The kind icons of the layer list: 0 a text layer, 1 an image layer.
QPixmap KindIcon(int kind) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    // Kind 0 draws a T shape; any other kind draws the picture icon.
    if (kind == 0) {
        painter.setPen(QPen(QColor(52, 86, 139), 2.2));
        painter.drawLine(QPointF(3, 3), QPointF(13, 3));
        painter.drawLine(QPointF(8, 3), QPointF(8, 14));
    } else {
        painter.setPen(QColor(52, 86, 139));
        painter.setBrush(QColor(214, 228, 246));
        painter.drawRect(QRectF(1.5, 2.5, 13, 11));
        painter.setBrush(QColor(76, 150, 76));
        painter.drawPolygon(QPolygonF({QPointF(2, 13), QPointF(7, 7), QPointF(11, 13)}));
        painter.setBrush(QColor(240, 190, 40));
        painter.drawEllipse(QPointF(11, 6), 1.6, 1.6);
    }
    return p;
}

// Rows of the layer list: the current row framed like the format chooser's,
// the others on a light grey; the kind icon, then the text on one line.
class TLayerRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Every row gets the fixed height whatever the style suggests; the width stays the default.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
    }
    // A row is framed when it is the list's current index, not when it is selected, so the frame
    // follows setCurrentRow calls made under loading_ too.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r = option.rect;
        const auto* list = qobject_cast<const QListWidget*>(option.widget);
        const bool current = list && list->currentIndex() == index;
        p->save();
        if (current) {
            p->fillRect(r.adjusted(2, 2, -2, -2), QColor(185, 204, 236));
            p->setPen(QColor(122, 160, 218));
            p->drawRect(r.adjusted(1, 1, -2, -2));
        } else {
            p->fillRect(r, QColor(246, 247, 248));
        }
        // Relies on every item being a TWmRow, as AppendRow adds and MoveRow re-inserts; without
        // the list the kind falls back to 0, the text icon.
        const auto* row = list ? static_cast<const TWmRow*>(list->item(index.row())) : nullptr;
        const int kind = row ? row->Rec.LayerKind : 0;
        p->drawPixmap(r.left() + 4, r.top() + (r.height() - 16) / 2, KindIcon(kind));
        // The text starts 22 pixels in, just past the 16-pixel icon drawn at 4, and keeps 4 pixels
        // free on the right; longer text ends in an ellipsis.
        const QRect textRect(r.left() + 22, r.top(), r.width() - 26, r.height());
        const QString text = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight,
                                                           textRect.width());
        p->setPen(QColor(Qt::black));
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        p->restore();
    }
};

QSlider* MakeSlider(QWidget* parent, const char* name) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    return s;
}

QLineEdit* MakeReadOnly(QWidget* parent, const char* name, int width) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    ShowReadOnly(e);
    e->setFixedWidth(width);
    return e;
}

// A number box beside a slider: a value typed and confirmed (Enter, or
// leaving the box) moves the slider, within its range.
QLineEdit* MakeNumberBox(QSlider* slider, const char* name, int width) {
    auto* e = new QLineEdit(slider->parentWidget());
    e->setObjectName(name);
    e->setFixedWidth(width);
    e->setValidator(new QIntValidator(e));
    // The validator has no range, so any integer passes; setValue clamps it to the slider's range
    // and the box is rewritten with the slider's value. For example, 400 typed into the
    // transparency box (0 to 255) leaves the slider at 255 and the box showing 255.
    QObject::connect(e, &QLineEdit::editingFinished, slider, [e, slider] {
        bool ok = false;
        const int value = e->text().toInt(&ok);
        if (ok)
            slider->setValue(value); // the slider keeps to its range
        e->setText(QString::number(slider->value()));
    });
    return e;
}

// Selects `text` in `box`, adding it when the list lacks it (a font or size
// stored earlier).
void SelectText(QComboBox* box, const QString& text) {
    // findText matches exactly and with case, so a stored name that differs only in case is added
    // as a new entry; an added entry stays in the list for later rows.
    int index = box->findText(text);
    if (index < 0) {
        box->addItem(text);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

QToolButton* MakeArrow(QWidget* parent, const char* name, Qt::ArrowType arrow, const char* hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setArrowType(arrow);
    b->setToolTip(hint);
    // Two arrows of 14 pixels stack in one column beside an edit box.
    b->setFixedSize(18, 14);
    return b;
}

} // namespace

// Renders one text layer. Without a valid forced size the image is as large as the text on one
// line; a stored size is used as it is, so the word wrap can break the text and anything past the
// image's edges is lost. Empty text gives a zero width and a null image.
QImage DrawTextLayer(const QString& text, const TWmFont& font, bool hasBack, uint32_t backColor,
                     QSize forcedSize) {
    const QFont qfont = WatermarkFont(font);
    const QSize size =
        forcedSize.isValid() ? forcedSize : QFontMetrics(qfont).size(Qt::TextSingleLine, text);
    if (size.width() <= 0 || size.height() <= 0)
        return QImage();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // With no background the premultiplied image starts fully transparent, so only the glyphs
    // cover the video.
    image.fill(hasBack ? ColourFromBgr(backColor) : QColor(Qt::transparent));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(qfont);
    painter.setPen(ColourFromBgr(font.Color));
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     text);
    return image;
}

// ---- construction ----

TfrmWaterMark::TfrmWaterMark(TGlobalObject& global, TMessageBox& messages, TShellOpener& shell,
                             QWidget* parent)
    : QDialog(parent), global_(global), messages_(messages), shell_(shell),
      player_(std::make_unique<player::TCustomPlayer>()) {
    setObjectName("frmWaterMark");
    setWindowTitle("Water Mark");
    BuildControls();
    ConnectControls();
    // Replaceable chooser for the Add Image file; an empty string, as from a cancelled dialog,
    // adds nothing.
    ChooseImageFile = [this] {
        return QFileDialog::getOpenFileName(this, "Add Image", QString(), kImageFilter)
            .toStdString();
    };
    // The player is given the hidden panel's size as its screen, and the frame size decides the
    // placement sliders' ranges.
    player_->SetOnFileOpen([this](player::TCustomPlayer*, int64_t d, int32_t w, int32_t h,
                                  int32_t& sw, int32_t& sh) { PlayerFileOpen(d, w, h, sw, sh); });
    player_->SetOnState(
        [this](player::TCustomPlayer*, player::TPlayState state) { PlayerState(state); });
    // The player's decoding thread: take the frame over and let the main
    // thread do the rest. At most one call is queued; a frame that arrives
    // before it ran replaces the one waiting.
    player_->SetOnHook([this](player::TCustomPlayer*, TBitmap& bitmap, int64_t pts) {
        // The same mutex guards hookAttached_, the frame fields and the frame buffer flag, so the
        // destructor, SetFrameBuffer and FrameArrived never see a half-written frame.
        std::lock_guard lock(frameMutex_);
        if (!hookAttached_)
            return;
        // With the buffer off only the time is kept, so the time label and seek bar still move
        // while the view keeps its picture.
        if (frameActive_) {
            frame_ = bitmap;
            frameNew_ = true;
        }
        framePts_ = pts;
        // exchange returns the old value: only the first hook call after FrameArrived cleared the
        // flag posts a call; later ones just refresh the waiting frame and time.
        if (!framePosted_.exchange(true))
            QMetaObject::invokeMethod(
                this, [this] { FrameArrived(); }, Qt::QueuedConnection);
    });
}

// Order matters: hookAttached_ is cleared under the lock first, so a hook call already running
// finishes before the rest goes on and later ones return at once; the callbacks are removed before
// Stop, so stopping cannot call back into a dialog being destroyed.
TfrmWaterMark::~TfrmWaterMark() {
    {
        std::lock_guard lock(frameMutex_);
        hookAttached_ = false;
    }
    player_->Hook = false;
    player_->SetOnHook(nullptr);
    player_->SetOnFileOpen(nullptr);
    player_->SetOnState(nullptr);
    player_->Stop(true);
    ImgView->ClearLayers();
}

void TfrmWaterMark::BuildControls() {
    auto* title = NewNamed<QLabel>("lblTitle", "Watermark", this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSize(titleFont.pointSize() + 3);
    title->setFont(titleFont);

    auto* body = new QHBoxLayout;
    body->addLayout(BuildPlayerColumn());
    body->addSpacing(8);
    body->addLayout(BuildLayerColumn(), 1);
    BuildFoot(title, body);
    // The designed size is 1040 x 600 pixels.
    SetDesignedSize(this, QSize(1040, 600));
}

// Left: the picture and the player's controls.
QLayout* TfrmWaterMark::BuildPlayerColumn() {
    // ImgView shows the frame with the layers; imgPreview only receives the player's output and
    // stays hidden.
    ImgView = NewNamed<TLayerView>("ImgView", this);
    // The picture is drawn to fit the view, which shrinks on a small screen.
    ImgView->setMinimumSize(kPreviewWidth * 2 / 3, kPreviewHeight * 2 / 3);
    ImgView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    imgPreview = NewNamed<TVideoPanel>("imgPreview", this);
    imgPreview->setFixedSize(kPreviewWidth, kPreviewHeight);
    imgPreview->hide();

    const TPlayerRowBuilder build{this};
    trcPreview = build.SeekBar();
    trcPreview->setMinimumWidth(kPreviewWidth * 2 / 3);
    // Presses and drags on the seek bar are handled in eventFilter.
    trcPreview->installEventFilter(this);
    imgbtnPlay = build.Button("imgbtnPlay", "Play", TPaneGlyph::Play);
    imgbtnpause = build.Button("imgbtnpause", "Pause", TPaneGlyph::Pause);
    lblTime = NewNamed<QLabel>("lblTime", kStoppedTime, this);
    lblPTS = NewNamed<QLabel>("lblPTS", kStoppedTime, this);

    auto* left = new QVBoxLayout;
    left->addWidget(ImgView);
    left->addWidget(trcPreview);
    auto* playerRow = new QHBoxLayout;
    playerRow->addWidget(imgbtnPlay);
    playerRow->addWidget(imgbtnpause);
    playerRow->addSpacing(8);
    playerRow->addWidget(lblTime);
    playerRow->addWidget(new QLabel("/", this));
    playerRow->addWidget(lblPTS);
    playerRow->addStretch(1);
    left->addLayout(playerRow);
    left->addStretch(1);
    return left;
}

// Right: the layer list and the layer's settings.
QLayout* TfrmWaterMark::BuildLayerColumn() {
    lsbox = NewNamed<QListWidget>("lsbox", this);
    lsbox->setItemDelegate(new TLayerRowDelegate(lsbox));
    lsbox->setFixedHeight(kRowHeight * 5 + 4);
    lsbox->setSelectionMode(QAbstractItemView::SingleSelection);
    // The in-place editor is a child of the list's viewport, so EditRow can place it over a row in
    // viewport coordinates; the filter hides it on focus loss and catches Escape.
    layerEditor = NewNamed<QLineEdit>("edt1", lsbox->viewport());
    QFont editFont = layerEditor->font();
    editFont.setPointSize(11);
    layerEditor->setFont(editFont);
    layerEditor->hide();
    layerEditor->installEventFilter(this);

    btnAddText = NewNamed<QPushButton>("btnAddText", "Add Text", this);
    btnAddImage = NewNamed<QPushButton>("btnAddImage", "Add Image", this);
    btnDelete = NewNamed<QPushButton>("btnDelete", "Delete", this);
    btnUp = NewNamed<QPushButton>("btnUp", "Up", this);
    btnDown = NewNamed<QPushButton>("btnDown", "Down", this);
    auto* listButtons = new QHBoxLayout;
    for (QPushButton* b : {btnAddText, btnAddImage, btnDelete, btnUp, btnDown}) {
        // No button becomes the default, so Enter in the row editor only ends the edit and does
        // not also press Ok or a list button.
        b->setAutoDefault(false);
        listButtons->addWidget(b);
    }

    auto* right = new QVBoxLayout;
    right->addWidget(lsbox);
    right->addLayout(listButtons);
    right->addWidget(BuildFontBox());
    right->addWidget(BuildBackgroundBox());
    right->addLayout(BuildPlacement());
    right->addStretch(1);
    return right;
}

QWidget* TfrmWaterMark::BuildFontBox() {
    auto* fontBox = new QGroupBox("Font", this);
    auto* fontGrid = new QGridLayout(fontBox);
    skFontCmb = NewNamed<QComboBox>("skFontCmb", fontBox);
    skFontCmb->addItems(QFontDatabase::families());
    skFontSizeCmb = NewNamed<QComboBox>("skFontSizeCmb", fontBox);
    skColorBoxcmb = NewNamed<QComboBox>("skColorBoxcmb", fontBox);
    FillColours(skColorBoxcmb);
    skChkBold = NewNamed<QCheckBox>("skChkBold", "Bold", fontBox);
    skChkItalic = NewNamed<QCheckBox>("skChkItalic", "Italic", fontBox);
    skChkUnderline = NewNamed<QCheckBox>("skChkUnderline", "Underline", fontBox);
    skChkStrikeOut = NewNamed<QCheckBox>("skChkStrikeOut", "Strikeout", fontBox);
    fontGrid->addWidget(new QLabel("Font:", fontBox), 0, 0);
    fontGrid->addWidget(skFontCmb, 0, 1, 1, 3);
    fontGrid->addWidget(new QLabel("Font Size:", fontBox), 1, 0);
    fontGrid->addWidget(skFontSizeCmb, 1, 1);
    fontGrid->addWidget(new QLabel("Font Color:", fontBox), 1, 2);
    fontGrid->addWidget(skColorBoxcmb, 1, 3);
    fontGrid->addWidget(new QLabel("Font Style:", fontBox), 2, 0);
    auto* styles = new QHBoxLayout;
    for (QCheckBox* c : {skChkBold, skChkItalic, skChkUnderline, skChkStrikeOut})
        styles->addWidget(c);
    fontGrid->addLayout(styles, 2, 1, 1, 3);
    return fontBox;
}

QWidget* TfrmWaterMark::BuildBackgroundBox() {
    auto* backBox = new QGroupBox("Font background color", this);
    auto* backRow = new QHBoxLayout(backBox);
    rbBackColor = NewNamed<QRadioButton>("rb1", "Background color", backBox);
    rbTransparent = NewNamed<QRadioButton>("rb2", "Transparent", backBox);
    skColorBoxbackground = NewNamed<QComboBox>("skColorBoxbackground", backBox);
    FillColours(skColorBoxbackground);
    backRow->addWidget(rbBackColor);
    backRow->addWidget(skColorBoxbackground);
    backRow->addWidget(rbTransparent);
    backRow->addStretch(1);
    return backBox;
}

// Place, opacity and time range.
QLayout* TfrmWaterMark::BuildPlacement() {
    auto* placeGrid = new QGridLayout;
    trcTextHoriz = MakeSlider(this, "trcTextHoriz");
    edtTextHoriz = MakeNumberBox(trcTextHoriz, "edtTextHoriz", 50);
    trcTextVert = MakeSlider(this, "trcTextVert");
    edtTextVert = MakeNumberBox(trcTextVert, "edtTextVert", 50);
    trcTextTran = MakeSlider(this, "trcTextTran");
    // Transparency is the layer's master alpha, 0 to 255. The position sliders get 0 to 100 in
    // Start and the frame's width and height once a file opens.
    trcTextTran->setRange(0, 255);
    edtTextTran = MakeNumberBox(trcTextTran, "edtTextTran", 50);
    placeGrid->addWidget(new QLabel("Horizontal Position:", this), 0, 0);
    placeGrid->addWidget(trcTextHoriz, 0, 1);
    placeGrid->addWidget(edtTextHoriz, 0, 2);
    placeGrid->addWidget(new QLabel("Vertical Position:", this), 1, 0);
    placeGrid->addWidget(trcTextVert, 1, 1);
    placeGrid->addWidget(edtTextVert, 1, 2);
    placeGrid->addWidget(new QLabel("Transparency:", this), 2, 0);
    placeGrid->addWidget(trcTextTran, 2, 1);
    placeGrid->addWidget(edtTextTran, 2, 2);

    auto* rangeLabel = new QLabel("Set the period of time when a watermark will be \n"
                                  "show in the video",
                                  this);
    // Two thumbs for the layer's start and end second, kept at least one second apart; the maximum
    // stays 0 until a file with a duration opens.
    trcRange = NewNamed<TTrackBar>("trcRange", this);
    trcRange->SetThumb(TrackThumb());
    trcRange->SetColours(kWindowColor, ColourFromBgr(13277302), ColourFromBgr(8080164));
    trcRange->SetMaximum(0);
    trcRange->SetSecondThumb(true);
    trcRange->SetMinimumGap(1);
    edtStart = MakeReadOnly(this, "edtStart", 70);
    edtEnd = MakeReadOnly(this, "edtEnd", 70);
    btnStartUpStartUp = MakeArrow(this, "btnStartUp1", Qt::UpArrow, "One second later");
    btnStartUpStartDown =
        MakeArrow(this, "btnStartUpStartDown", Qt::DownArrow, "One second earlier");
    btnStartUpEndUp = MakeArrow(this, "btnStartUpEndUp", Qt::UpArrow, "One second later");
    btnStartUpEndDown = MakeArrow(this, "btnStartUpEndDown", Qt::DownArrow, "One second earlier");
    // Stacks an up and a down arrow with no gap between them.
    auto arrows = [](QToolButton* up, QToolButton* down) {
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        column->addWidget(up);
        column->addWidget(down);
        return column;
    };
    auto* times = new QHBoxLayout;
    times->addWidget(new QLabel("Start time:", this));
    times->addWidget(edtStart);
    times->addLayout(arrows(btnStartUpStartUp, btnStartUpStartDown));
    times->addStretch(1);
    times->addWidget(new QLabel("End Time:", this));
    times->addWidget(edtEnd);
    times->addLayout(arrows(btnStartUpEndUp, btnStartUpEndDown));

    auto* placement = new QVBoxLayout;
    placement->addLayout(placeGrid);
    placement->addWidget(rangeLabel);
    placement->addWidget(trcRange);
    placement->addLayout(times);
    return placement;
}

// The title over everything, Help, Ok and Cancel under it.
void TfrmWaterMark::BuildFoot(QWidget* title, QLayout* body) {
    btnHelp = NewNamed<QPushButton>("btnHelp", "&Help", this);
    btnHelp->setAutoDefault(false);
    btnOk = NewNamed<QPushButton>("btnOk", "Ok", this);
    btnOk->setAutoDefault(false);
    btnCancel = NewNamed<QPushButton>("btnCancel", "Cancel", this);
    btnCancel->setAutoDefault(false);
    auto* foot = new QHBoxLayout;
    foot->addWidget(btnHelp);
    foot->addStretch(1);
    foot->addWidget(btnOk);
    foot->addWidget(btnCancel);

    // Passing the dialog makes this column its top-level layout.
    auto* column = new QVBoxLayout(this);
    column->addWidget(title);
    column->addLayout(body);
    column->addLayout(foot);
}

void TfrmWaterMark::ConnectControls() {
    ConnectCommands();
    ConnectLayerList();
    ConnectPlacement();
    ConnectTextSettings();
    // Dragging a layer in the view, or moving the mouse over it, refreshes the position sliders.
    connect(ImgView, &TLayerView::SelectionMoved, this, [this] { LayerMovedInView(); });
    connect(ImgView, &TLayerView::MouseMoved, this, [this] { LayerMovedInView(); });
}

// The buttons: the list's, the dialog's, the player's and the time arrows.
void TfrmWaterMark::ConnectCommands() {
    connect(btnAddText, &QPushButton::clicked, this, [this] { btnAddTextClick(); });
    connect(btnAddImage, &QPushButton::clicked, this, [this] { btnAddImageClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnUp, &QPushButton::clicked, this, [this] { btnUpClick(); });
    connect(btnDown, &QPushButton::clicked, this, [this] { btnDownClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    connect(imgbtnPlay, &QToolButton::clicked, this, [this] { imgbtnPlayClick(); });
    connect(imgbtnpause, &QToolButton::clicked, this, [this] { imgbtnPauseClick(); });
    connect(btnStartUpStartUp, &QToolButton::clicked, this, [this] { btnStartUpStartUpClick(); });
    connect(btnStartUpStartDown, &QToolButton::clicked, this,
            [this] { btnStartUpStartDownClick(); });
    connect(btnStartUpEndUp, &QToolButton::clicked, this, [this] { btnStartUpEndUpClick(); });
    connect(btnStartUpEndDown, &QToolButton::clicked, this, [this] { btnStartUpEndDownClick(); });
    connect(rbBackColor, &QRadioButton::clicked, this, [this] { rbBackColorClick(); });
    connect(rbTransparent, &QRadioButton::clicked, this, [this] { rbTransparentClick(); });
}

// Choosing a row and editing its text in place.
void TfrmWaterMark::ConnectLayerList() {
    connect(lsbox, &QListWidget::clicked, this,
            [this](const QModelIndex& index) { lsboxClick(index.row()); });
    // The row-changing code in this file sets the current row under loading_ and loads the row
    // itself, so only user changes go through here. A mouse click reaches lsboxClick through both
    // connections, which just loads the same row twice.
    connect(lsbox, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!loading_)
            lsboxClick(row);
    });
    connect(lsbox, &QListWidget::itemDoubleClicked, this, [this] { EditRow(); });
    // EditRow fills the editor under loading_, so only typing redraws; editedRow_ is -1 once the
    // editor is hidden.
    connect(layerEditor, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (loading_ || editedRow_ < 0 || editedRow_ >= RowCount())
            return;
        // The edited row's layer is the one to redraw.
        if (SelectedLayer != Row(editedRow_)->Rec.Layer)
            lsboxClick(editedRow_);
        Row(editedRow_)->setText(text);
        RebuildTextLayer();
    });
    connect(layerEditor, &QLineEdit::returnPressed, this, [this] { HideEditor(); });
}

// Place, opacity and time range of the selected layer.
void TfrmWaterMark::ConnectPlacement() {
    // The number box always shows the slider's value; the layer is moved or faded only for a user
    // change and only when a layer is selected.
    auto slider = [this](QSlider* s, QLineEdit* shown, auto apply) {
        connect(s, &QSlider::valueChanged, this, [this, shown, apply](int value) {
            shown->setText(QString::number(value));
            if (!loading_ && SelectedLayer)
                apply(value);
        });
    };
    // Each slider changes one coordinate and keeps the layer's other one.
    slider(trcTextHoriz, edtTextHoriz,
           [this](int x) { SelectedLayer->MoveTo(QPointF(x, SelectedLayer->Location().top())); });
    slider(trcTextVert, edtTextVert,
           [this](int y) { SelectedLayer->MoveTo(QPointF(SelectedLayer->Location().left(), y)); });
    slider(trcTextTran, edtTextTran, [this](int alpha) { SelectedLayer->SetMasterAlpha(alpha); });

    // Either thumb moving updates the time boxes and, outside loading, the current row's times.
    connect(trcRange, &TTrackBar::PositionChanged, this, [this] { RangeChanged(); });
    connect(trcRange, &TTrackBar::UpperPositionChanged, this, [this] { RangeChanged(); });
}

void TfrmWaterMark::ConnectTextSettings() {
    // Text settings of the current row, each followed by a redraw.
    auto textSetting = [this](auto change) {
        return [this, change] {
            TWmRow* row = CurrentRow();
            if (loading_ || !row || row->Rec.LayerKind != kWmTextLayer)
                return;
            change(row->Rec);
            RebuildTextLayer();
        };
    };
    connect(skColorBoxbackground, &QComboBox::currentIndexChanged, this,
            textSetting([this](TWmItemRec& r) { r.BackColor = ColourOf(skColorBoxbackground); }));
    connect(skColorBoxcmb, &QComboBox::currentIndexChanged, this,
            textSetting([this](TWmItemRec& r) { r.Font.Color = ColourOf(skColorBoxcmb); }));
    connect(skFontCmb, &QComboBox::currentIndexChanged, this, textSetting([this](TWmItemRec& r) {
                r.Font.Name = skFontCmb->currentText().toStdString();
            }));
    connect(skFontSizeCmb, &QComboBox::currentIndexChanged, this, [this] {
        TWmRow* row = CurrentRow();
        if (loading_ || !row || row->Rec.LayerKind != kWmTextLayer)
            return;
        // A size that is not a number becomes 0.
        row->Rec.Font.Size = skFontSizeCmb->currentText().toInt();
        RebuildTextLayer();
        // The new size keeps the left edge the slider shows.
        if (SelectedLayer)
            SelectedLayer->MoveTo(QPointF(trcTextHoriz->value(), SelectedLayer->Location().top()));
    });
    connect(skChkBold, &QCheckBox::toggled, this,
            textSetting([this](TWmItemRec& r) { r.Font.Bold = skChkBold->isChecked(); }));
    connect(skChkItalic, &QCheckBox::toggled, this,
            textSetting([this](TWmItemRec& r) { r.Font.Italic = skChkItalic->isChecked(); }));
    connect(skChkUnderline, &QCheckBox::toggled, this,
            textSetting([this](TWmItemRec& r) { r.Font.Underline = skChkUnderline->isChecked(); }));
    connect(skChkStrikeOut, &QCheckBox::toggled, this,
            textSetting([this](TWmItemRec& r) { r.Font.StrikeOut = skChkStrikeOut->isChecked(); }));
}

// ---- rows ----

int TfrmWaterMark::RowCount() const {
    return lsbox->count();
}

// Out-of-range indexes, including -1 from currentRow on an empty list, give nullptr.
TWmRow* TfrmWaterMark::Row(int index) const {
    return index >= 0 && index < lsbox->count() ? static_cast<TWmRow*>(lsbox->item(index))
                                                : nullptr;
}

TWmRow* TfrmWaterMark::CurrentRow() const {
    return Row(lsbox->currentRow());
}

// Linear search over the rows; nullptr when no row holds the layer, as after a delete.
TWmRow* TfrmWaterMark::RowOf(const TBitmapLayer* layer) const {
    for (int i = 0; i < RowCount(); ++i)
        if (Row(i)->Rec.Layer == layer)
            return Row(i);
    return nullptr;
}

TWmRow* TfrmWaterMark::AppendRow(const QString& text, const TWmItemRec& rec) {
    auto* row = new TWmRow(text);
    row->Rec = rec;
    // The list takes ownership of the item.
    lsbox->addItem(row);
    return row;
}

void TfrmWaterMark::MakeSelectable(TBitmapLayer* layer) {
    layer->SetScaled(true);
    // Clicking a layer in the view selects its row and loads its settings.
    layer->OnMouseDown = [this](TBitmapLayer* clicked) { SelectLayer(clicked); };
}

void TfrmWaterMark::SelectLayer(TBitmapLayer* layer) {
    if (TWmRow* row = RowOf(layer))
        lsboxClick(lsbox->row(row));
}

TBitmapLayer* TfrmWaterMark::NewTextLayer(const QString& text, const TWmFont& font, bool hasBack,
                                          uint32_t backColor, int opacity, QSize forcedSize) {
    TBitmapLayer* layer = ImgView->AddLayer();
    // The master alpha, 0 to 255, is applied on top of the text image.
    layer->SetBitmap(DrawTextLayer(text, font, hasBack, backColor, forcedSize));
    layer->SetMasterAlpha(opacity);
    MakeSelectable(layer);
    return layer;
}

// Keeps the style flags of `style` and takes name, size and colour from the controls.
TWmFont TfrmWaterMark::FontFromControls(const TWmFont& style) const {
    TWmFont font = style;
    font.Name = skFontCmb->currentText().toStdString();
    font.Size = skFontSizeCmb->currentText().toInt();
    font.Color = ColourOf(skColorBoxcmb);
    return font;
}

void TfrmWaterMark::SelectColour(QComboBox* box, uint32_t colour) {
    // Matches the first item whose BGR word equals `colour`.
    int index = box->findData(QVariant::fromValue(colour));
    if (index < 0) {
        // A colour stored earlier that the list lacks.
        box->addItem(Swatch(colour), "Custom", QVariant::fromValue(colour));
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

// ---- showing ----

bool TfrmWaterMark::Execute(TlvFilesRecord& job) {
    // Start sets up the job and the player before the modal loop; done tears them down.
    Start(job);
    return exec() == QDialog::Accepted;
}

void TfrmWaterMark::Start(TlvFilesRecord& job) {
    // job_ stays pointed at `job` after closing, so the caller's record must outlive later Ok
    // clicks within this showing.
    job_ = &job;
    // Resetting torndown_ lets Teardown run again when this showing closes, and hookAttached_ lets
    // frames through again.
    torndown_ = false;
    {
        std::lock_guard lock(frameMutex_);
        hookAttached_ = true;
    }
    ImgView->ClearLayers();
    SelectedLayer = nullptr;
    lsbox->clear();
    loading_ = true;
    for (QSlider* s : {trcTextHoriz, trcTextVert})
        s->setRange(0, 100);
    skFontSizeCmb->clear();
    for (int size = kWmFirstFontSize; size <= kWmLastFontSize; ++size)
        skFontSizeCmb->addItem(QString::number(size));
    // Defaults for new layers.
    skFontCmb->setCurrentIndex(0);
    // The list holds sizes from kWmFirstFontSize up, one per step, so the default size's index is
    // its distance from the first size; with sizes from 8 and a default of 12 it would be index 4.
    skFontSizeCmb->setCurrentIndex(kWmDefaultFontSize - kWmFirstFontSize);
    SelectColour(skColorBoxcmb, kWmDefaultFontColour);
    SelectColour(skColorBoxbackground, kWmDefaultBackColour);
    trcTextTran->setValue(kWmDefaultOpacity);
    edtTextTran->setText(QString::number(kWmDefaultOpacity));
    rbBackColor->setChecked(true);
    loading_ = false;
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);

    // Libraries load only once per player; when that or opening fails, a warning is shown and Play
    // stays disabled.
    if (!player_->LibrariesLoaded() && !player_->LoadLibraries(ProgramFolder() + "LibAV")) {
        Warn(player_->LastErrMsg());
        imgbtnPlay->setEnabled(false);
    } else if (player_->Open(job.SourceFile, imgPreview)) {
        // After a successful Open the buttons show a playing file: Play off, Pause on.
        imgbtnPlay->setEnabled(false);
        imgbtnpause->setEnabled(true);
    } else {
        Warn("Cannot play \"" + job.SourceFile + "\": " + player_->LastErrMsg());
        imgbtnPlay->setEnabled(false);
    }
    // Counts the rows PlayerFileOpen has loaded by now; none when the file did not open.
    EnableLayerControls(RowCount() > 0);
}

void TfrmWaterMark::PlayerFileOpen(int64_t duration, int32_t frameWidth, int32_t frameHeight,
                                   int32_t& screenWidth, int32_t& screenHeight) {
    screenWidth = kPreviewWidth;
    screenHeight = kPreviewHeight;
    // Frames replace the view's picture from here on; Hook stays off until the layers are loaded,
    // so no frame is handed over while the view is being rebuilt.
    SetFrameBuffer(true);
    player_->Hook = false;

    FileDurationUs = duration;
    lblPTS->setText(TimeQText(WmRoundedSeconds(duration)));
    // The range bar counts whole seconds; the upper thumb goes to the end before the lower one
    // goes to 0, so a new layer's range starts as the whole file.
    trcRange->SetMaximum(WmWholeSeconds(duration));
    trcRange->SetUpperPosition(trcRange->Maximum());
    trcRange->SetPosition(0);
    trcPreview->SetMaximum(static_cast<int>(WmRoundedSeconds(duration)));
    trcPreview->setEnabled(true);
    // The new ranges can clamp the sliders' values; loading_ keeps that from moving the selected
    // layer.
    loading_ = true;
    trcTextHoriz->setRange(0, std::max(frameWidth, 0));
    trcTextVert->setRange(0, std::max(frameHeight, 0));
    loading_ = false;
    player_->SetMute(global_.Settings().ReadInteger(kSettingsSection, "mute", 0) == 1);
    // A black picture of the frame's size lets layers be placed and centred in frame coordinates
    // before the first frame arrives.
    if (frameWidth > 0 && frameHeight > 0) {
        QImage black(frameWidth, frameHeight, QImage::Format_RGB888);
        black.fill(Qt::black);
        ImgView->SetBitmap(black);
    }

    LoadLayers();
    // The last row is selected, so its controls show at once.
    if (RowCount() > 0)
        lsboxClick(RowCount() - 1);
    player_->Hook = true;
}

void TfrmWaterMark::LoadLayers() {
    if (!job_)
        return;
    // Each stored record becomes one row and one layer, in stored order. Text layers are redrawn
    // at their stored size; an image whose file no longer reads is skipped with a warning, so Ok
    // then writes back fewer records.
    for (const TWmRec& stored : job_->WaterMarks) {
        TWmItemRec rec;
        static_cast<TWmLayerRec&>(rec) = WmLayerFromRecord(stored);
        if (rec.LayerKind == kWmTextLayer) {
            const QString text = QString::fromStdString(stored.Text);
            const TWmPlace place = WmStoredTextPlace(stored);
            const QSize size(place.Width, place.Height);
            rec.Layer = NewTextLayer(text, stored.Font, stored.HasBackColor, stored.BackColor,
                                     stored.TextOpacity, size);
            rec.Layer->SetLocation(QRectF(place.Left, place.Top, place.Width, place.Height));
            AppendRow(text, rec);
            continue;
        }
        const QImage image(QString::fromStdString(stored.ImageFile));
        if (image.isNull()) {
            Warn("Cannot read the image file \"" + stored.ImageFile + "\"; its layer is left out.");
            continue;
        }
        const TWmPlace place = WmStoredImagePlace(stored, image.width(), image.height());
        rec.Layer = ImgView->AddLayer();
        // Converting to RGB888 drops the image's own alpha; only the master alpha fades it.
        rec.Layer->SetBitmap(image.convertToFormat(QImage::Format_RGB888));
        rec.Layer->SetLocation(QRectF(place.Left, place.Top, place.Width, place.Height));
        rec.Layer->SetMasterAlpha(stored.ImageOpacity);
        MakeSelectable(rec.Layer);
        AppendRow(QString::fromStdString(stored.ImageFile), rec);
    }
}

// ---- the current row and the controls ----

void TfrmWaterMark::lsboxClick(int row) {
    TWmRow* r = Row(row);
    if (!r)
        return;
    // Setting the current row under loading_ keeps currentRowChanged from calling back into
    // lsboxClick.
    loading_ = true;
    lsbox->setCurrentRow(row);
    loading_ = false;
    SelectedLayer = r->Rec.Layer;
    ImgView->SetSelected(SelectedLayer);
    LoadControls(r);
}

void TfrmWaterMark::LoadControls(TWmRow* row) {
    loading_ = true;
    // The sliders clamp the stored place to their ranges, and the number boxes show the clamped
    // values.
    const TWmPlace place = PlaceOf(row->Rec.Layer);
    trcTextHoriz->setValue(place.Left);
    trcTextVert->setValue(place.Top);
    trcTextTran->setValue(row->Rec.Layer->MasterAlpha());
    edtTextHoriz->setText(QString::number(trcTextHoriz->value()));
    edtTextVert->setText(QString::number(trcTextVert->value()));
    edtTextTran->setText(QString::number(trcTextTran->value()));
    ShowRange(row->Rec.StartTime, row->Rec.EndTime);
    const bool text = row->Rec.LayerKind == kWmTextLayer;
    // Font and background controls are filled only for a text row; for an image row they keep
    // their last values and are disabled.
    if (text) {
        const TWmItemRec& r = row->Rec;
        SelectColour(skColorBoxcmb, r.Font.Color);
        SelectColour(skColorBoxbackground, r.BackColor);
        SelectText(skFontCmb, QString::fromStdString(r.Font.Name));
        SelectText(skFontSizeCmb, QString::number(r.Font.Size));
        skChkBold->setChecked(r.Font.Bold);
        skChkItalic->setChecked(r.Font.Italic);
        skChkUnderline->setChecked(r.Font.Underline);
        skChkStrikeOut->setChecked(r.Font.StrikeOut);
        rbBackColor->setChecked(r.HasBackColor);
        rbTransparent->setChecked(!r.HasBackColor);
    }
    EnableTextControls(text);
    loading_ = false;
}

void TfrmWaterMark::EnableTextControls(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{rbBackColor, rbTransparent, skColorBoxcmb,
                                                      skFontCmb, skFontSizeCmb, skChkBold,
                                                      skChkItalic, skChkUnderline, skChkStrikeOut})
        w->setEnabled(enabled);
    // The background colour box is enabled only for a text row that uses a background colour.
    skColorBoxbackground->setEnabled(enabled && rbBackColor->isChecked());
}

void TfrmWaterMark::EnableLayerControls(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             trcTextHoriz, edtTextHoriz, trcTextVert, edtTextVert, trcTextTran, edtTextTran,
             trcRange, btnStartUpStartUp, btnStartUpStartDown, btnStartUpEndUp, btnStartUpEndDown})
        w->setEnabled(enabled);
    // The text settings only for a text row.
    TWmRow* row = CurrentRow();
    // With no current row the text controls simply follow `enabled`.
    EnableTextControls(enabled && (!row || row->Rec.LayerKind == kWmTextLayer));
}

void TfrmWaterMark::ShowRange(int startSec, int endSec) {
    // Restores the caller's flag, as LoadControls calls this with loading_ already set.
    const bool wasLoading = loading_;
    loading_ = true;
    // The upper thumb is first pushed to the end so the lower thumb can reach startSec without
    // meeting it. From a range of 10 to 20, moving to 30 to 40: the upper goes to the end, the
    // lower to 30, then the upper back to 40.
    trcRange->SetUpperPosition(trcRange->Maximum());
    trcRange->SetPosition(startSec);
    trcRange->SetUpperPosition(endSec);
    // The boxes show the positions the bar accepted, not the numbers passed in.
    edtStart->setText(TimeQText(trcRange->Position()));
    edtEnd->setText(TimeQText(trcRange->UpperPosition()));
    loading_ = wasLoading;
}

void TfrmWaterMark::RangeChanged() {
    // The time boxes follow every move; the row's times change only for user moves.
    edtStart->setText(TimeQText(trcRange->Position()));
    edtEnd->setText(TimeQText(trcRange->UpperPosition()));
    TWmRow* row = CurrentRow();
    if (loading_ || !row)
        return;
    row->Rec.StartTime = trcRange->Position();
    row->Rec.EndTime = trcRange->UpperPosition();
}

void TfrmWaterMark::btnStartUpStartUpClick() {
    trcRange->SetPosition(trcRange->Position() + 1);
}
void TfrmWaterMark::btnStartUpStartDownClick() {
    trcRange->SetPosition(trcRange->Position() - 1);
}
void TfrmWaterMark::btnStartUpEndUpClick() {
    trcRange->SetUpperPosition(trcRange->UpperPosition() + 1);
}
void TfrmWaterMark::btnStartUpEndDownClick() {
    trcRange->SetUpperPosition(trcRange->UpperPosition() - 1);
}

void TfrmWaterMark::LayerMovedInView() {
    if (!SelectedLayer)
        return;
    // Copies the layer's rounded place into the sliders under loading_, so their change handlers
    // do not move the layer back.
    const TWmPlace place = PlaceOf(SelectedLayer);
    loading_ = true;
    trcTextHoriz->setValue(place.Left);
    trcTextVert->setValue(place.Top);
    loading_ = false;
}

void TfrmWaterMark::rbBackColorClick() {
    SetTextBackground(true);
}

void TfrmWaterMark::rbTransparentClick() {
    SetTextBackground(false);
}

// Works on the current row and only for a text row; the background colour box follows the choice.
void TfrmWaterMark::SetTextBackground(bool filled) {
    TWmRow* row = CurrentRow();
    if (!row || row->Rec.LayerKind != kWmTextLayer)
        return;
    row->Rec.HasBackColor = filled;
    RebuildTextLayer();
    skColorBoxbackground->setEnabled(filled);
}

void TfrmWaterMark::RebuildTextLayer() {
    if (!SelectedLayer)
        return;
    // The row is found by the selected layer and made current again, as the row editor may have
    // left the selection elsewhere.
    TWmRow* row = RowOf(SelectedLayer);
    if (!row)
        return;
    loading_ = true;
    lsbox->setCurrentItem(row);
    loading_ = false;
    // Empty text is left alone, since drawing it would give a null image.
    if (row->text().isEmpty() || row->Rec.LayerKind != kWmTextLayer)
        return;
    const TWmFont font = FontFromControls(row->Rec.Font);
    const uint32_t back = ColourOf(skColorBoxbackground);
    // The selected layer takes the font and background colour now shown in the controls, with the
    // row's style flags and background choice.
    const QImage image = DrawTextLayer(row->text(), font, row->Rec.HasBackColor, back);
    // The top-left corner and the opacity stay; the size follows the text.
    const QPointF topLeft = SelectedLayer->Location().topLeft();
    SelectedLayer->SetBitmap(image);
    SelectedLayer->SetLocation(QRectF(topLeft, image.size()));
    row->Rec.Font = font;
    row->Rec.BackColor = back;
    // The record keeps the drawn size, which LoadLayers later uses as the forced size.
    row->Rec.TextWidth = image.width();
    row->Rec.TextHeight = image.height();
}

// ---- layer list commands ----

void TfrmWaterMark::btnAddTextClick() {
    // Hook stays off while the view's layers change and is turned on again at the end.
    player_->Hook = false;
    HideEditor();
    TWmFont style;
    style.Bold = skChkBold->isChecked();
    style.Italic = skChkItalic->isChecked();
    style.Underline = skChkUnderline->isChecked();
    style.StrikeOut = skChkStrikeOut->isChecked();
    const TWmFont font = FontFromControls(style);
    const bool hasBack = rbBackColor->isChecked();
    const uint32_t back = ColourOf(skColorBoxbackground);
    const int opacity = trcTextTran->value();
    const QString text = "Add Text";
    // The placeholder text is selected in the editor that EditRow opens at the end, so typing
    // replaces it.
    TBitmapLayer* layer = NewTextLayer(text, font, hasBack, back, opacity);
    PlaceInCentre(layer);
    TWmItemRec rec;
    static_cast<TWmLayerRec&>(rec) =
        WmNewTextLayer(font, hasBack, back, opacity, PlaceOf(layer), FileDurationUs);
    rec.Layer = layer;
    AppendRow(text, rec);
    lsboxClick(RowCount() - 1);
    player_->Hook = true;
    EnableLayerControls(true);
    EditRow();
}

void TfrmWaterMark::btnAddImageClick() {
    player_->Hook = false;
    HideEditor();
    const std::string file = ChooseImageFile ? ChooseImageFile() : std::string();
    // A cancelled or empty choice adds nothing; every early return turns Hook back on.
    if (file.empty()) {
        player_->Hook = true;
        return;
    }
    const QImage image(QString::fromStdString(file));
    if (image.isNull()) {
        Warn("Cannot read the image file \"" + file + "\".");
        player_->Hook = true;
        return;
    }
    const int opacity = trcTextTran->value();
    TBitmapLayer* layer = ImgView->AddLayer();
    layer->SetBitmap(image.convertToFormat(QImage::Format_RGB888));
    layer->SetMasterAlpha(opacity);
    MakeSelectable(layer);
    PlaceInCentre(layer);
    TWmPlace place = PlaceOf(layer);
    // The stored size is the image's own, whatever the layer's place reports after centring.
    place.Width = image.width(); // the image's own size
    place.Height = image.height();
    TWmItemRec rec;
    static_cast<TWmLayerRec&>(rec) = WmNewImageLayer(file, opacity, place, FileDurationUs);
    rec.Layer = layer;
    AppendRow(QString::fromStdString(file), rec);
    lsboxClick(RowCount() - 1);
    player_->Hook = true;
    EnableLayerControls(true);
}

// Puts a layer's bitmap in the middle of the view's picture.
void TfrmWaterMark::PlaceInCentre(TBitmapLayer* layer) {
    const QSizeF size = layer->Bitmap().size();
    const QPointF centre = ImgView->CentreInBitmap();
    // WmCentredCorner turns the view's centre and the bitmap size into the top-left corner in
    // picture coordinates.
    const TWmPoint corner = WmCentredCorner(centre.x(), centre.y(), size.width(), size.height());
    layer->SetLocation(QRectF(QPointF(corner.X, corner.Y), size));
}

// Rounds the layer's place in picture coordinates to whole pixels, as the sliders and the stored
// records use them.
TWmPlace TfrmWaterMark::PlaceOf(const TBitmapLayer* layer) {
    const QRectF place = layer->Location();
    return WmRoundedPlace(place.left(), place.top(), place.width(), place.height());
}

void TfrmWaterMark::btnDeleteClick() {
    HideEditor();
    const int row = lsbox->currentRow();
    if (TWmRow* r = Row(row)) {
        // The layer goes from the view before its row is deleted. The previous row becomes
        // current, or the new first row when row 0 went, or none when the list is empty: deleting
        // row 2 of 3 makes row 1 current, deleting row 0 makes the former row 1 current.
        ImgView->DeleteLayer(r->Rec.Layer);
        loading_ = true;
        delete lsbox->takeItem(row);
        const int next = row > 0 ? row - 1 : (RowCount() > 0 ? 0 : -1);
        lsbox->setCurrentRow(next);
        loading_ = false;
    }
    // No layer stays selected after a delete, even though a row may be current, so the sliders act
    // on nothing until a row is chosen.
    SelectedLayer = nullptr;
    ImgView->SetSelected(nullptr);
    lsbox->setFocus();
    EnableLayerControls(RowCount() > 0);
}

void TfrmWaterMark::btnUpClick() {
    MoveRow(-1);
}
void TfrmWaterMark::btnDownClick() {
    MoveRow(1);
}

void TfrmWaterMark::MoveRow(int delta) {
    HideEditor();
    const int row = lsbox->currentRow();
    const int target = row + delta;
    // Both rows must exist, so Up on the first row and Down on the last do nothing; a layer must
    // also be selected.
    if (!SelectedLayer || !Row(row) || !Row(target))
        return;
    loading_ = true;
    QListWidgetItem* item = lsbox->takeItem(row);
    lsbox->insertItem(target, item);
    lsbox->setCurrentRow(target);
    loading_ = false;
    TBitmapLayer* layer = static_cast<TWmRow*>(item)->Rec.Layer;
    // The layer's stacking index moves by the same step as its row, keeping list order and layer
    // order in line.
    layer->SetIndex(layer->Index() + delta);
}

void TfrmWaterMark::EditRow() {
    const int row = lsbox->currentRow();
    TWmRow* r = Row(row);
    if (!r || r->Rec.LayerKind != kWmTextLayer)
        return;
    const QRect place = lsbox->visualItemRect(r);
    // The editor covers the row's text, starting just after the icon, as the delegate draws it
    // from 22 pixels in; only text rows can be edited.
    layerEditor->setGeometry(21, place.top() + 2, lsbox->width() - 25, 20);
    editedRow_ = row;
    loading_ = true;
    layerEditor->setText(r->text());
    loading_ = false;
    layerEditor->show();
    layerEditor->setFocus();
    layerEditor->selectAll();
}

void TfrmWaterMark::HideEditor() {
    // editedRow_ goes to -1 first, so text changes while hiding redraw nothing.
    editedRow_ = -1;
    if (layerEditor->isVisible())
        layerEditor->hide();
}

bool TfrmWaterMark::eventFilter(QObject* watched, QEvent* event) {
    // Losing focus ends the edit without consuming the event.
    if (watched == layerEditor && event->type() == QEvent::FocusOut) {
        HideEditor();
    } else if (watched == layerEditor && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape leaves the editor, not the dialog.
        HideEditor();
        lsbox->setFocus();
        return true;
    } else if (watched == trcPreview && trcPreview->isEnabled()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
            SliderPressed(qRound(mouse->position().x()));
        else if (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
            SliderDragged(qRound(mouse->position().x()));
    }
    return QDialog::eventFilter(watched, event);
}

// ---- the player ----

std::optional<int> TfrmWaterMark::MoveSeekBarTo(int x) {
    // Without a maximum or a duration there is nothing to seek. Seeking keeps frame reports from
    // moving the thumb while the user holds it.
    if (trcPreview->Maximum() <= 0 || FileDurationUs <= 0)
        return std::nullopt;
    Seeking = true;
    const int position = trcPreview->PositionAt(x);
    trcPreview->SetPosition(position);
    return position;
}

void TfrmWaterMark::SliderPressed(int x) {
    const std::optional<int> moved = MoveSeekBarTo(x);
    if (!moved)
        return;
    const int position = *moved;
    const int maximum = trcPreview->Maximum();
    // The file counts as playing when the Pause button is shown and enabled.
    const bool playing = !imgbtnpause->isHidden() && imgbtnpause->isEnabled();
    player_->Pause();
    // A picture near the point at once, then the exact place.
    const double step = static_cast<double>(FileDurationUs) / maximum;
    player_->Seek(
        4, false,
        std::min(FileDurationUs, static_cast<int64_t>(std::trunc((position + 1) * step))));
    player_->Seek(0, false, static_cast<int64_t>(std::trunc(position * step)));
    // Playback resumes only if it was playing and the user has not paused since; Seeking ends
    // here, which also ends a drag's hold on the thumb.
    QTimer::singleShot(500, this, [this, playing] {
        if (playing && imgbtnpause->isEnabled())
            player_->Resume();
        Seeking = false;
    });
}

void TfrmWaterMark::SliderDragged(int x) {
    const std::optional<int> moved = MoveSeekBarTo(x);
    if (!moved)
        return;
    const int position = *moved;
    const int maximum = trcPreview->Maximum();
    // One exact seek per move: position 30 of 60 in a 60,000,000-microsecond file seeks to
    // 30,000,000.
    player_->Seek(0, false,
                  static_cast<int64_t>(std::trunc(static_cast<double>(position) / maximum *
                                                  static_cast<double>(FileDurationUs))));
}

void TfrmWaterMark::imgbtnPlayClick() {
    // After the end of the file the picture is taken over again.
    SetFrameBuffer(true);
    // Play resumes the paused player.
    player_->Resume();
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(true);
    trcPreview->setEnabled(true);
}

void TfrmWaterMark::imgbtnPauseClick() {
    player_->Pause();
    imgbtnpause->setEnabled(false);
    imgbtnPlay->setEnabled(true);
}

void TfrmWaterMark::PlayerState(player::TPlayState state) {
    // Only the end of the file is handled here: the file rewinds to 0 and waits paused with the
    // seek bar disabled until Play.
    if (state != player::psEnd)
        return;
    trcPreview->SetPosition(0);
    player_->Seek(4, false, 0);
    player_->Pause();
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
    trcPreview->setEnabled(false);
    // The view keeps the last picture until Play.
    SetFrameBuffer(false);
}

void TfrmWaterMark::SetFrameBuffer(bool active) {
    std::lock_guard lock(frameMutex_);
    frameActive_ = active;
    // Turning the buffer off also drops a frame still waiting, so nothing stale is shown when it
    // turns on again.
    if (!active) {
        frame_ = TBitmap();
        frameNew_ = false;
    }
}

void TfrmWaterMark::FrameArrived() {
    // The flag is cleared before the lock is taken, so a frame handed over after this point posts
    // a new call instead of being missed.
    framePosted_ = false;
    TBitmap frame;
    int64_t pts = 0;
    {
        std::lock_guard lock(frameMutex_);
        pts = framePts_;
        if (frameActive_ && frameNew_) {
            // The frame is swapped out under the lock and drawn outside it; with no new frame an
            // empty one is passed on, and only the time and seek bar change.
            std::swap(frame, frame_);
            frameNew_ = false;
        }
    }
    ShowFrame(frame, pts);
}

void TfrmWaterMark::ShowFrame(const TBitmap& frame, int64_t pts) {
    lblTime->setText(TimeQText(WmRoundedSeconds(pts)));
    // The time label always follows the frame; the seek bar only when the user is not seeking.
    if (!Seeking && FileDurationUs > 0)
        trcPreview->SetPosition(WmSliderPosition(trcPreview->Maximum(), pts, FileDurationUs));
    if (frame.Empty())
        return;
    // Each layer is shown only while the frame's time lies in its range, as WmLayerShownAt
    // decides.
    for (int i = 0; i < RowCount(); ++i) {
        const TWmItemRec& rec = Row(i)->Rec;
        rec.Layer->SetVisible(WmLayerShownAt(rec, pts));
    }
    // copy() gives a separate image to draw the crop frame on.
    QImage image = ImageOf(frame).copy();
    if (job_) {
        // The job's crop area, inside its border.
        QPainter painter(&image);
        painter.setPen(QPen(QColor(0, 128, 0), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        const TWmPlace crop = WmCropFrame(*job_, image.width(), image.height());
        // The 2-pixel green frame is drawn 1 pixel inside the crop area, so the whole line lies in
        // it.
        painter.drawRect(
            QRectF(crop.Left, crop.Top, crop.Width, crop.Height).adjusted(1, 1, -1, -1));
    }
    ImgView->SetBitmap(image);
    ++framesShown_;
}

// ---- closing ----

void TfrmWaterMark::btnOkClick() {
    HideEditor();
    if (job_) {
        // The records are rewritten in list order from each row's record, its text, its rounded
        // place and its layer's master alpha; resizing drops records beyond the row count.
        std::vector<TWmRec>& stored = job_->WaterMarks;
        stored.resize(static_cast<size_t>(RowCount()));
        for (int i = 0; i < RowCount(); ++i) {
            const TWmRow* row = Row(i);
            const TBitmapLayer* layer = row->Rec.Layer;
            stored[static_cast<size_t>(i)] = WmRecordFromLayer(
                row->Rec, row->text().toStdString(), PlaceOf(layer), layer->MasterAlpha());
        }
    }
    // Frames stop before the player is stopped.
    player_->Hook = false;
    player_->Stop(true);
    accept();
}

void TfrmWaterMark::btnCancelClick() {
    player_->Hook = false;
    // A paused player is resumed before Stop.
    if (player_->Paused())
        player_->Resume();
    player_->Stop(true);
    reject();
}

void TfrmWaterMark::btnHelpClick() {
    std::string error;
    // The help link is the global help address followed by the watermark anchor; a failure to open
    // it is shown as a warning.
    if (!shell_.Open(global_.HelpUrl() + std::string(kWatermarkHelpAnchor), error))
        Warn(error);
}

void TfrmWaterMark::done(int result) {
    // Every close, Ok, Cancel or Escape, comes through done, so Teardown runs once per showing.
    Teardown();
    QDialog::done(result);
}

void TfrmWaterMark::Teardown() {
    // torndown_ makes a second call do nothing until Start resets it.
    if (torndown_)
        return;
    torndown_ = true;
    HideEditor();
    player_->Hook = false;
    player_->Stop(false);
    SetFrameBuffer(false);
    SelectedLayer = nullptr;
    ImgView->SetSelected(nullptr);
    // Clearing the list under loading_ keeps its row-change signal from selecting a layer that is
    // about to go.
    loading_ = true;
    lsbox->clear();
    loading_ = false;
    // The layers go from the view after their rows are gone, so no row still points at a removed
    // layer.
    ImgView->ClearLayers();
}

void TfrmWaterMark::Warn(const std::string& text) {
    // Warnings go through the injected message box with one Ok button.
    messages_.Show(text, "Warning", TMsgButtons::mbOk, TMsgIcon::miWarning);
}
