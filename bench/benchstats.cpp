/*
 * Sums up measured values and lays out rows of text for the benchmark reports. The functions keep
 * no state: callers reduce their samples to one figure, format it with a fixed number of decimals,
 * and pass finished strings to one of the two table writers. Both writers treat the first row as
 * the header and put a rule beneath it. An empty sample gives 0 rather than an error.
 */
#include "benchstats.h"

#include <algorithm>

namespace BenchStats {

// Takes its own copy, because sorting must not disturb the caller's order of runs.
double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int middle = values.size() / 2;
    // 3, 1, 2 gives 2; for 4, 1, 3, 2 the middle pair 2 and 3 gives 2.5.
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

double minimum(const QVector<double> &values)
{
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

double maximum(const QVector<double> &values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString table(const QList<QStringList> &rows)
{
    // The first pass finds the widest cell of each column, which must be known before any row is
    // padded. Rows may differ in length.
    QVector<int> widths;
    for (const QStringList &row : rows) {
        widths.resize(qMax(widths.size(), row.size()));
        for (int column = 0; column < row.size(); ++column)
            widths[column] = qMax(widths[column], row.at(column).size());
    }
    QString text;
    for (int index = 0; index < rows.size(); ++index) {
        const QStringList &row = rows.at(index);
        QStringList cells;
        for (int column = 0; column < row.size(); ++column) {
            cells << (column == 0 ? row.at(column).leftJustified(widths[column])
                                  : row.at(column).rightJustified(widths[column]));
        }
        text += cells.join(QStringLiteral("  ")) + QLatin1Char('\n');
        if (index == 0) {
            QStringList rules;
            for (int width : qAsConst(widths))
                rules << QString(width, QLatin1Char('-'));
            text += rules.join(QStringLiteral("  ")) + QLatin1Char('\n');
        }
    }
    return text;
}

QString markdownTable(const QList<QStringList> &rows)
{
    QString text;
    for (int index = 0; index < rows.size(); ++index) {
        text += QStringLiteral("| ") + rows.at(index).join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
        if (index == 0) {
            QStringList rules;
            // The colon in "---:" right-aligns a Markdown column, so figures line up as in the
            // plain table.
            for (int column = 0; column < rows.at(index).size(); ++column)
                rules << (column == 0 ? QStringLiteral("---") : QStringLiteral("---:"));
            text += QStringLiteral("|") + rules.join(QStringLiteral("|")) + QStringLiteral("|\n");
        }
    }
    return text;
}

} // namespace BenchStats
