#pragma once

// Small text helpers for checking logs, traces and printed output.

#include <sstream>
#include <string>
#include <vector>

inline bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

// How often `part` occurs in `text` (overlapping occurrences counted).
inline int Count(const std::string& text, const std::string& part)
{
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

inline std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

// The exact solution of equation_client's 22-equation system, to six decimals.
inline const std::vector<double>& EquationClientExactSolution()
{
  static const std::vector<double> exact = {
    273.000000, 273.000000, 268.768803, 270.717282, 271.594994, 267.667360, 273.000000, 262.977335,
    271.422498, 261.970082, 270.929564, 270.526190, 270.231837, 272.752181, 277.243558, 265.723328,
    268.266430, 275.522709, 268.344288, 277.088730, 293.000000, 270.878143};
  return exact;
}
