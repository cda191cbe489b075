// The product's name plate: its build date and where its manual lives.
#pragma once

constexpr const char* BRICKLES_BUILD_DATE = "Nov 25 2013";
constexpr const char* BRICKLES_HELP_URL = "http://www.ostrand.com/brickles/manual";
