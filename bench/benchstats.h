#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// Small helpers shared by the benchmark programs.
namespace BenchStats {

double median(QVector<double> values);
double minimum(const QVector<double> &values);
double maximum(const QVector<double> &values);
// Fixed notation with the given number of decimals.
QString number(double value, int decimals = 1);
// An aligned text table; the first row is the header. Columns after the first are right-aligned.
QString table(const QList<QStringList> &rows);
// The same rows as a Markdown table, for pasting into the README.
QString markdownTable(const QList<QStringList> &rows);

} // namespace BenchStats
