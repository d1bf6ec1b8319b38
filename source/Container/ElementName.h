#pragma once

#include <stdio.h>

namespace kestrolin
{
// The element type's name as it stands in function texts of trace lines, for example
// "Vector<double>::Vector" or "Vector<class Set<int,16> >::Vector".
template <class T>
struct ElementName;

template <> struct ElementName<double> { static constexpr const char* text = "double"; };
template <> struct ElementName<int> { static constexpr const char* text = "int"; };
template <> struct ElementName<bool> { static constexpr const char* text = "bool"; };
template <> struct ElementName<char> { static constexpr const char* text = "char"; };
template <> struct ElementName<long long> { static constexpr const char* text = "__int64"; };
template <> struct ElementName<double*> { static constexpr const char* text = "double *"; };
template <> struct ElementName<const double*> { static constexpr const char* text = "const double *"; };

// Writes "<Class><<Element>>::<Operation>" into buffer, with a blank before the closing bracket
// when the element name ends in '>' (as in "Vector<class Vector<int> >").
template <class T, size_t Size>
const char* FunctionText(char (&buffer)[Size], const char* className, const char* operation)
{
  const char* element = ElementName<T>::text;
  size_t length = 0;
  while (element[length] != '\0')
    ++length;
  const char* gap = (length > 0 && element[length - 1] == '>') ? " " : "";
  snprintf(buffer, Size, "%s<%s%s>::%s", className, element, gap, operation);
  return buffer;
}
}
