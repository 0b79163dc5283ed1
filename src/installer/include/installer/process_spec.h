#pragma once
// A child-process description in one expression.
#include <string>
#include <vector>

#include "common/process.h"

namespace zelko::installer {

inline ProcessSpec makeSpec(std::string program, std::vector<std::string> args, StdinMode in = StdinMode::none,
                            OutputMode out = OutputMode::capture, OutputMode err = OutputMode::capture) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.stdinMode = in;
  spec.stdoutMode = out;
  spec.stderrMode = err;
  return spec;
}

}  // namespace zelko::installer
