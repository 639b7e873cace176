#pragma once

// The payment page's style sheets. Set as QLatin1String: they are plain ASCII.
namespace OrderFormStyles {

// The caption under the QR code.
inline constexpr char caption[] = "font:10px;color:#9E9D9C;";
inline constexpr char price[] = "color:red;";
// The payment method buttons: white, whatever the mouse does; the chosen one gets a blue border.
inline constexpr char alipayButton[]
    = "QPushButton{background-color:white; color:black; border-radius:10px; height:40px;padding-left:15px; "
      "padding-right:15px;}QPushButton:hover{background-color:white;}QPushButton:pressed{background-color:"
      "white;}";
inline constexpr char wxpayButton[]
    = "QPushButton{background-color:white; color:black; border-radius:5px;border: 1px solid #0D63F7; "
      "height:40px;padding-left:15px; padding-right:15px;}QPushButton:hover{background-color:white;}"
      "QPushButton:pressed{background-color:white;}";
// Appended to the Alipay button's style sheet each time Alipay is chosen; the last rule wins.
inline constexpr char alipayMark[] = "QPushButton{border: 1px solid #0D63F7;}";

} // namespace OrderFormStyles
