#pragma once

// The coupon offer's style sheets. Set as QLatin1String: they are plain ASCII.
namespace CustomMessageBoxStyles {

// The box's own text label: room around the offer.
inline constexpr char offerText[] = "margin-top:20px;margin-bottom:50px; margin-left:60px;margin-right:60px;";
inline constexpr char box[]
    = "QMessageBox {background-color: #f0f0f0;color: red;}QPushButton {background-color: rgb(55, 140, "
      "255);color: white;border: none;padding: 5px 10px;}QPushButton:hover {background-color: rgb(88, "
      "161, 255);}QPushButton:pressed {background-color: rgb(49, 122, 227);}";
// The margins keep "取消" and "确定" apart in their row.
inline constexpr char noButton[] = "margin-right:110px;margin-left:10px;margin-bottom:6px;";
inline constexpr char yesButton[] = "margin-left:110px;margin-right:10px;margin-bottom:6px;";

} // namespace CustomMessageBoxStyles
