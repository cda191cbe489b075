// The built-in check of KaData against the host's own parameter container.
// Loading the plug-in registers it with Catch; nothing in the plug-in runs it.
#pragma once

#include <catch2/catch.hpp>

#include <string>

#include "source/common/Host.h"

// The check's body: fills a KaData and a host container with the same values
// and requires that both answer them.
void KaContainerUnitTest();

// Text forms of host values for Catch's failure messages.
String RealToText(double value);       // 7 digits
String VectorToText(const Vector& v);  // "(" x ", " y ", " z ")"
String MatrixToText(const Matrix& m);  // "\n off" offset " \n v1" v1 " \n v2" v2 " \n v3" v3
std::string ToStdString(const String& text);

// How Catch prints host values, for the check case and for every program that
// includes this (one definition, or a program prints them as "{?}").
namespace Catch {
template <>
struct StringMaker<::String> {
  static std::string convert(const ::String& text) { return ToStdString(text); }
};
template <>
struct StringMaker<::Vector> {
  static std::string convert(const ::Vector& v) { return ToStdString(VectorToText(v)); }
};
template <>
struct StringMaker<::Matrix> {
  static std::string convert(const ::Matrix& m) { return ToStdString(MatrixToText(m)); }
};
template <>
struct StringMaker<::BaseTime> {
  static std::string convert(const ::BaseTime& t) { return ToStdString(RealToText(t.Seconds())); }
};
template <>
struct StringMaker<::Filename> {
  static std::string convert(const ::Filename& f) { return f.Path(); }
};
}  // namespace Catch
