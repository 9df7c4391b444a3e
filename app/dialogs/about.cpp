/*
 * Builds the About dialog: a drawn product mark, the product name and version in bold, the web
 * address as a link, and an Ok button. The texts are filled in from the global object each time
 * the dialog is shown. A click on the link opens the address through the shell opener, and a
 * failure is reported in a warning box.
 */
#include "about.h"
#include "named.h"

#include <QGridLayout>
#include <QPainter>
#include <QShowEvent>

namespace {

// The product's mark: a play triangle on a rounded square.
QPixmap ProductMark() {
    // A 64 by 64 transparent pixmap: the square leaves a 2-pixel border on each side and the
    // triangle points right.
    QPixmap mark(64, 64);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(52, 86, 139));
    p.drawRoundedRect(QRect(2, 2, 60, 60), 10, 10);
    p.setBrush(Qt::white);
    const QPointF play[] = {{24, 16}, {24, 48}, {50, 32}};
    p.drawPolygon(play, 3);
    return mark;
}

} // namespace

TfrmAbout::TfrmAbout(const TGlobalObject& global, TShellOpener& shell, TMessageBox& messages,
                     QWidget* parent)
    : QDialog(parent), global_(global), shell_(shell), messages_(messages) {
    setObjectName("frmAbout");
    setWindowTitle("About");
    setModal(true);
    setFixedSize(340, 187);
    productMark_ = NewNamed<QLabel>("img1", this);
    productMark_->setPixmap(ProductMark());
    lblAppNameVer_ = NewNamed<QLabel>("lblAppNameVer", this);
    lblAppNameVer_->setWordWrap(true);
    QFont bold = lblAppNameVer_->font();
    bold.setBold(true);
    lblAppNameVer_->setFont(bold);
    lblLink_ = NewNamed<QLabel>("lblLink", this);
    lblLink_->setTextFormat(Qt::RichText);
    // The label does not open links itself; linkActivated goes to lblLinkClick so that a failure
    // can be reported.
    lblLink_->setOpenExternalLinks(false);
    lblLink_->setCursor(Qt::PointingHandCursor);
    connect(lblLink_, &QLabel::linkActivated, this, [this] { lblLinkClick(); });
    okButton_ = NewNamed<QPushButton>("btn1", "&Ok", this);
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    QFont small = lblLink_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    lblLink_->setFont(small); // the whole address fits the box's width
    grid->addWidget(productMark_, 0, 0, Qt::AlignTop);
    grid->addWidget(lblAppNameVer_, 0, 1);
    grid->addWidget(lblLink_, 1, 0, 1, 2);
    grid->addWidget(okButton_, 2, 1, Qt::AlignRight);
}

// The texts are set on every show, before the base handler runs, so they follow the global
// object's current values.
void TfrmAbout::showEvent(QShowEvent* event) {
    lblAppNameVer_->setText(
        QString::fromStdString(global_.ProductTitle() + global_.VersionLabel()));
    const QString url = QString::fromStdString(global_.ProductUrl());
    lblLink_->setText(
        QString("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), url.toHtmlEscaped()));
    QDialog::showEvent(event);
}

void TfrmAbout::lblLinkClick() {
    std::string error;
    if (!shell_.Open(global_.ProductUrl(), error))
        messages_.Show(error, "Warning", TMsgButtons::mbOk, TMsgIcon::miWarning);
}
