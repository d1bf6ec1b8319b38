#pragma once

namespace kestrolin
{
// A zero-terminated text in tracked memory. Not copyable.
class String
{
public:
  // Copies text; raises Memory::Exception when no memory is left.
  explicit String(const char* text);
  ~String();
  String(const String&) = delete;
  String& operator=(const String&) = delete;

  const char* Text() const { return characters; }
  // Length counting the terminating zero byte.
  int Length() const { return length; }

private:
  int length;
  char* characters;
};
}
