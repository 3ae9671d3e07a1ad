// What a serial port is, in German words a technician can match with the hardware in front
// of them: the tooltips of the port boxes and the command line's port list.
#pragma once

#include <string>

#include "platform/PortFacts.h"

// One line for the facts of a port; empty when nothing is known about it.
std::string DescribePort(const platform::PortFacts& facts);

// The same for the port that `path` opens, examined now.
std::string DescribePort(const std::string& path);
