#pragma once

// The main window's style sheets, in the order the window sets them. Set as QLatin1String:
// they are plain ASCII.
namespace MainWindowStyles {

// Every button of the window in the storefront's blue, lighter under the mouse, darker pressed.
inline constexpr char window[]
    = "QPushButton{background-color:#378CFF; color:white; border-radius:5px; height:30px;padding-left:15px; "
      "padding-right:15px;}QPushButton:hover{background-color:#58A1FF;}QPushButton:pressed{background-color:#"
      "317AE3;}";
// The grey rounded bar holding the customer-service and order buttons.
inline constexpr char buttonBar[]
    = "QGroupBox{background-color:rgb(248, 247, 247); border:0px;border-radius:10px;}";
inline constexpr char versionChooser[] = "QComboBox {padding-left: 15px;}";
// The note under the phone field.
inline constexpr char phoneNote[] = "color:red; font-size:10px;";
// The frame around that bar: no border, the background picture shows through.
inline constexpr char buttonBarFrame[]
    = "QGroupBox#groupBox{ margin:0px; border:0px; background:transparent; }";
inline constexpr char productText[] = "font-size: 14px;line-height: 35px;";
inline constexpr char features[] = "QGroupBox {border:0px;margin-top:20px;}";
inline constexpr char paymentView[] = "QGroupBox {border:0px;}";
inline constexpr char homeView[] = "QGroupBox {border:0px;}";
inline constexpr char buyButton[] = "margin-left:20px;";
inline constexpr char ordersButton[] = "margin-left:6px;";
inline constexpr char logo[] = "QLabel {margin-top:32px;}";
inline constexpr char makerLogo[] = "margin-left:12px;";
inline constexpr char background[] = "background: transparent; border:0px;";
inline constexpr char loadingOverlay[] = "background-color: transparent;";

} // namespace MainWindowStyles
