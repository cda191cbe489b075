// The built-in check of KaData against the host's own parameter container.
// Loading the plug-in registers it with Catch; nothing in the plug-in runs it.
#pragma once

#include <string>

#include "source/common/Host.h"

// The check's body: fills a KaData and a host container with the same values
// and requires that both answer them.
void KaContainerUnitTest();

// Text forms of host values for Catch's failure messages.
String VectorToText(const Vector& v);  // "(" x ", " y ", " z ")"
String MatrixToText(const Matrix& m);  // "\n off" offset " \n v1" v1 " \n v2" v2 " \n v3" v3
std::string ToStdString(const String& text);
