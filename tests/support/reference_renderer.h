// A second, independent picture renderer for tests: every Extended operation is done with MPFR at
// 64 bits, rounded to nearest, and every stored Single is an exact rounding of that result to 24
// bits, with correctly rounded sqrt, exp, sin and cos. It shares no arithmetic with the program,
// so a fault in the program's numeric code shows up as a picture difference.
#pragma once

#include <memory>
#include <vector>

#include "graphics/raster.h"

namespace tolvenik::testing {

// The dialogue's results for the typed angles: radians and the four rotation terms.
struct ReferenceRotation {
    float A = 0;  // radians
    float B = 0;
    float cosA = 0;
    float cosB = 0;
    float sinA = 0;
    float sinB = 0;
};

// Every stored value of one projected grid point, for one eye.
struct ReferencePoint {
    float xSquared = 0;
    float ySquared = 0;
    float envelope = 0;
    float ripple = 0;
    float height = 0;
    float depth = 0;
    float horizontal = 0;
    float vertical = 0;
    float perspective = 0;
    int screenX = 0;
    int screenY = 0;
};

struct ReferencePixel {
    int x = 0;
    int y = 0;
};

// The scene for one pair of typed angles. Not thread-safe; holds MPFR numbers.
class ReferenceModel {
  public:
    ReferenceModel(float aDegrees, float bDegrees);
    ~ReferenceModel();
    ReferenceModel(const ReferenceModel&) = delete;
    ReferenceModel& operator=(const ReferenceModel&) = delete;

    const ReferenceRotation& rotation() const;
    // The whole chain for grid point (x, y) with the eye at eyeOffset (+140 or -140).
    ReferencePoint project(float x, float y, float eyeOffset);
    // The system's logical window over the whole screen.
    ReferencePixel mapToPixel(int logicalX, int logicalY);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The values a counting loop from -300 to 300 visits with this step: accumulated Single
// additions, the step's sign choosing the test; a step that no longer moves the variable ends
// the loop after the value just visited.
std::vector<float> referenceLoopValues(float step);

// The finished picture for the four numbers as typed (angles in degrees).
AttributeRaster referenceRender(float aDegrees, float b, float dx, float dy);

}  // namespace tolvenik::testing
