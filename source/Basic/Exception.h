#pragma once

namespace kestrolin
{
// Root of every failure the server raises. Failures are small empty classes thrown by value and
// caught by reference to Exception; the site writes a trace line before it throws (see Trace.h).
class Exception
{
};

namespace Memory
{
class Exception : public ::kestrolin::Exception
{
};
}
}
