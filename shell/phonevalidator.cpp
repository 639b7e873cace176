#include "shell/phonevalidator.h"

#include "shell/phonenumber.h"

#include <QRegularExpression>

#include <optional>

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int digitsIn(QStringView text)
{
    int count = 0;
    for (QChar c : text)
        count += isDigit(c) ? 1 : 0;
    return count;
}

// The digits the field takes for `input`, with the cursor moved along; none when it takes nothing.
// A country code only goes when a whole number follows it: otherwise a twelfth digit typed after
// "0086…", or a space typed between its digits, would eat the "0086" instead of being refused.
std::optional<QString> cleaned(const QString &input, int &pos)
{
    const QString digits = PhoneNumber::fromPasted(input);
    if (digits.size() > 11 || digitsIn(digits) != digits.size())
        return std::nullopt;
    const int dropped = digitsIn(input) - digits.size();
    if (dropped > 0 && digits.size() != 11)
        return std::nullopt;
    pos = qBound(0, digitsIn(QStringView(input).left(pos)) - dropped, digits.size());
    return digits;
}

} // namespace

PhoneValidator::PhoneValidator(QObject *parent)
    : QRegularExpressionValidator(QRegularExpression(QStringLiteral("^\\d{11}$")), parent)
{
}

QValidator::State PhoneValidator::validate(QString &input, int &pos) const
{
    // Digits alone are judged by the plain pattern; anything else has to be a number that
    // PhoneNumber::fromPasted turns into digits, or it is refused.
    int newPos = pos;
    const State asTyped = QRegularExpressionValidator::validate(input, pos);
    if (asTyped != Invalid)
        return asTyped;
    const std::optional<QString> digits = cleaned(input, newPos);
    if (!digits)
        return Invalid;
    input = *digits;
    pos = newPos;
    return QRegularExpressionValidator::validate(input, pos);
}

void PhoneValidator::fixup(QString &input) const
{
    int pos = input.size();
    if (const std::optional<QString> digits = cleaned(input, pos))
        input = *digits;
}
