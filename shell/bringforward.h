#pragma once

class QWidget;

// Brings a top-level window in front of the others: restored if minimised, raised and activated,
// so that showing a window that is already open is seen to do something.
void bringForward(QWidget *window);
