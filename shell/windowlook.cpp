/*
 * Dresses the main window with style sheets, label and icon pictures, and a background label that
 * lies beneath the content. The pictures go through a PicturePreparer in two phases:
 * preparePictures() asks for them early, and apply() and fitBackground() take the results on the
 * GUI thread. Both phases read the same path and box constants, so request and take stay in step.
 * The first fitBackground() that finds a usable height destroys the preparer, so apply() has to
 * run before it.
 */
#include "shell/windowlook.h"

#include "shell/mainwindowstyles.h"
#include "shell/phonevalidator.h"
#include "shell/picturepreparer.h"
#include "shell/sharppictures.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDebug>

namespace {

// The pictures the window's labels show, with the box each is fitted in.
struct LabelPicture
{
    QString path;
    QSize box;
};
// Matched by position to the list of icon labels in apply(), which indexes this list up to that
// list's length; add or remove entries in both together.
const QList<LabelPicture> featurePictures = {
    {QStringLiteral(":/image/1.jpg"), QSize(40, 40)}, {QStringLiteral(":/image/2.jpg"), QSize(40, 40)},
    {QStringLiteral(":/image/3.jpg"), QSize(40, 40)}, {QStringLiteral(":/image/4.jpg"), QSize(40, 40)},
    {QStringLiteral(":/image/5.jpg"), QSize(40, 40)}, {QStringLiteral(":/image/6.jpg"), QSize(40, 40)},
};
const LabelPicture logoPicture {QStringLiteral(":/image/cadlogo_loleft.png"), QSize(462, 93)};
const LabelPicture makerPicture {QStringLiteral(":/image/mrvn_upleft.png"), QSize(164, 40)};
const QString backgroundPicture = QStringLiteral(":/image/cadbgimg.png");
const QString ordersIcon = QStringLiteral(":/image/ordd.png");
const QString serviceIcon = QStringLiteral(":image/conn.png");

} // namespace

namespace WindowLook {

void preparePictures(PicturePreparer &pictures)
{
    pictures.decode(backgroundPicture);
    // The sum is a temporary list, which the range-for keeps alive until the loop ends.
    for (const LabelPicture &picture : featurePictures + QList<LabelPicture> {logoPicture, makerPicture})
        pictures.fit(picture.path, picture.box);
    pictures.icon(ordersIcon);
    pictures.icon(serviceIcon);
}

void prepareBackground(PicturePreparer &pictures, int windowHeight)
{
    // The 2 pixels taken off must match fitBackground(), which asks for the central widget's
    // height less 2; otherwise the height prepared here is not the one shown. A window height of
    // 800 asks for 798 at both ends.
    pictures.scaleToHeight(backgroundPicture, windowHeight - 2);
}

void apply(QWidget *window, Ui::MainWindow *ui, PicturePreparer &pictures)
{
    window->setStyleSheet(QLatin1String(MainWindowStyles::window));
    ui->groupBox_info->setStyleSheet(QLatin1String(MainWindowStyles::buttonBar));

    // In the window's translation context, as the window's own texts.
    ui->lineEdit->setPlaceholderText(QCoreApplication::translate("MainWindow", "请输入您的手机号"));
    ui->lineEdit->setValidator(new PhoneValidator(ui->lineEdit));
    ui->lineEdit->setTextMargins(15, 0, 0, 0);
    ui->comboBox->setStyleSheet(QLatin1String(MainWindowStyles::versionChooser));
    ui->label_3->setStyleSheet(QLatin1String(MainWindowStyles::phoneNote));

    ui->groupBox->setStyleSheet(QLatin1String(MainWindowStyles::buttonBarFrame));
    ui->groupBox->setFixedHeight(754);
    ui->verticalLayout_5->setContentsMargins(0, 0, 0, 0);
    ui->verticalLayout_5->setSpacing(0);
    ui->gridLayout_3->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout_3->setHorizontalSpacing(0);
    ui->gridLayout_3->setVerticalSpacing(0);
    qDebug() << "widthx:::" << ui->groupBox->x();
    qDebug() << "widthy:::" << ui->groupBox->y();

    ui->interview->setStyleSheet(QLatin1String(MainWindowStyles::productText));
    ui->gridLayout_2->setContentsMargins(0, 30, 0, 0);
    ui->groupBox_Soft->setStyleSheet(QLatin1String(MainWindowStyles::features));
    ui->groupBox_order->setStyleSheet(QLatin1String(MainWindowStyles::paymentView));
    ui->groupBox_index->setStyleSheet(QLatin1String(MainWindowStyles::homeView));
    ui->pushButton->setStyleSheet(QLatin1String(MainWindowStyles::buyButton));

    const QList<QLabel *> featureIcons
        = {ui->icon_soft, ui->icon_safe, ui->icon_update, ui->icon_give, ui->icon_remote, ui->icon_permanent};
    // Read from the window once, so the feature icons and both logos are taken at the same ratio.
    const qreal pixelRatio = window->devicePixelRatioF();
    for (int index = 0; index < featureIcons.size(); ++index) {
        const LabelPicture &picture = featurePictures.at(index);
        featureIcons.at(index)->setPixmap(pictures.takeFitted(picture.path, picture.box, pixelRatio));
    }
    // Taller than the 40 by 40 box the pictures are fitted in, which leaves at least 20 layout
    // pixels of height free in each label.
    for (QLabel *featureIcon : featureIcons)
        featureIcon->setFixedSize(40, 60);

    ui->groupBox_order->hide();
    ui->btn_order->setIcon(pictures.takeIcon(ordersIcon));
    ui->btn_order->setStyleSheet(QLatin1String(MainWindowStyles::ordersButton));
    ui->btn_connect->setIcon(pictures.takeIcon(serviceIcon));

    ui->logo->setStyleSheet(QLatin1String(MainWindowStyles::logo));
    ui->logo->setPixmap(pictures.takeFitted(logoPicture.path, logoPicture.box, pixelRatio));
    ui->logo->setFixedSize(462, 100);
    ui->label_10->setStyleSheet(QLatin1String(MainWindowStyles::makerLogo));
    ui->label_10->setPixmap(pictures.takeFitted(makerPicture.path, makerPicture.box, pixelRatio));
    ui->label_10->setFixedSize(164, 80);

    ui->interview->setText(QStringLiteral("<p style='line-height:35px;'>Plandrix是一款计算机辅助设计 CAD "
                                          "软件,"
                                          "适用于电气设计、工厂设计、建筑布局图、机械设计，做三维贴图等提高工"
                                          "作效率的软件是建筑师、工程师和施工等专业人员"
                                          "必不可少的设计工具。</p>"));
    ui->interview->setWordWrap(true);
}

QLabel *newBackgroundLabel(QWidget *centralWidget)
{
    // The central widget is the parent and so deletes the label; the caller gets a pointer it need
    // not free.
    auto *bgLabel = new QLabel(centralWidget);
    bgLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    bgLabel->setStyleSheet(QLatin1String(MainWindowStyles::background));
    return bgLabel;
}

void layerOverBackground(Ui::MainWindow *ui, QLabel *bgLabel)
{
    bgLabel->lower();
    // raise() puts a widget on top of its siblings, so the order of this list is also the stacking
    // order, with label_10 ending highest. The casts give the braced list a single element type,
    // which the loop needs to deduce it.
    for (QWidget *widget : {static_cast<QWidget *>(ui->groupBox_info),
                            static_cast<QWidget *>(ui->groupBox_index), static_cast<QWidget *>(ui->groupBox),
                            static_cast<QWidget *>(ui->btn_connect), static_cast<QWidget *>(ui->btn_order),
                            static_cast<QWidget *>(ui->logo), static_cast<QWidget *>(ui->label_10)})
        widget->raise();
}

// The preparer is passed as the caller's own unique_ptr, so the reset is seen there and later
// calls take the reading branch. The height is in layout pixels, and the scaling multiplies it by
// `ratio`: 798 at 1.5 gives a picture 1197 pixels high.
void fitBackground(QLabel *bgLabel, QWidget *centralWidget, std::unique_ptr<PicturePreparer> &pictures,
                   QPixmap &bgPixmap, qreal ratio)
{
    // Until the layout has sized the central widget its height is a placeholder; a picture fitted
    // to it would be thrown away.
    if (!centralWidget->testAttribute(Qt::WA_Resized))
        return;
    const int height = centralWidget->height();
    // Heights of 1 and 2 are turned away too, since nothing is left after the 2 pixels come off; 3
    // is the smallest that goes on.
    if (height <= 0 || height - 2 <= 0)
        return;

    QPixmap scaled;
    if (pictures) {
        scaled = pictures->takeScaledToHeight(backgroundPicture, height - 2, ratio);
        // Every picture it was asked for has been taken now.
        pictures.reset();
    } else {
        // Only a central widget resized by hand gets here: the full-size picture is not kept, so
        // it is read again.
        bgPixmap = SharpPictures::load(backgroundPicture, ratio);
        scaled = SharpPictures::scaledToHeight(bgPixmap, height - 2, ratio);
        bgPixmap = QPixmap();
    }
    // With no picture the label keeps its former pixmap, size and place.
    if (scaled.isNull())
        return;
    // Back from device to layout pixels, which widget geometry uses: 1197 pixels at ratio 1.5 are
    // 798 here. The raw pixmap size would make the label too large on a dense screen.
    const QSize shown = SharpPictures::layoutSize(scaled);
    bgLabel->setPixmap(scaled);
    bgLabel->setFixedSize(shown);
    // A picture wider than the widget gets a negative x and loses its left part: 1400 wide in 1200
    // starts at -200.
    bgLabel->move(centralWidget->width() - shown.width(), 0);
    bgLabel->lower();
}

} // namespace WindowLook
