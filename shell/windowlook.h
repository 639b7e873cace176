#pragma once

#include <QtGlobal>

#include <memory>

class PicturePreparer;
class QLabel;
class QPixmap;
class QWidget;

namespace Ui {
class MainWindow;
}

// The main window's look: its style sheets, the pictures its labels and buttons show, and the
// background picture behind its content.
namespace WindowLook {

// Starts every picture the window shows, the background first (the longest, though it is shown last).
void preparePictures(PicturePreparer &pictures);
// The background at the height the form pins on the window, which the central widget fills: scaled once.
void prepareBackground(PicturePreparer &pictures, int windowHeight);
// The form's style sheets, texts and pictures, in the order the window has always set them.
void apply(QWidget *window, Ui::MainWindow *ui, PicturePreparer &pictures);

// The label that shows the background picture, mouse events passing through it.
QLabel *newBackgroundLabel(QWidget *centralWidget);
// The background beneath everything, the bars, the home view, the buttons and the logos above it.
void layerOverBackground(Ui::MainWindow *ui, QLabel *bgLabel);
// Fits the background picture to the central widget's height, flush with its right edge and top:
// from the prepared pictures while there are any (they are let go then), else read again into
// `bgPixmap`, which is emptied after. Nothing happens before the layout has sized the widget.
void fitBackground(QLabel *bgLabel, QWidget *centralWidget, std::unique_ptr<PicturePreparer> &pictures,
                   QPixmap &bgPixmap, qreal ratio);

} // namespace WindowLook
