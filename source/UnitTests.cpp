/*
 * Registers a Catch check that stores the same nine values in a KaData and in a host parameter
 * container and requires both to give them back. It also supplies the text forms Catch uses to
 * print host strings, vectors and matrices when a check fails. Both stores are filled side by
 * side. Filenames and times are compared right after they are stored, and every other value is
 * compared against a literal and against the host container's answer.
 */
#include "source/UnitTests.h"

#include "OrnLib/KaData.h"

namespace {

// Description ids of the check's values; 5 is left out on purpose.
enum : Int32 {
  VISUALIZER_0 = 0,
  VISUALIZER_1,
  VISUALIZER_2,
  VISUALIZER_3,
  VISUALIZER_4,
  VISUALIZER_5,
  VISUALIZER_6,
  VISUALIZER_7,
  VISUALIZER_8,
  VISUALIZER_9,
};

// Hands a value to the KaData; the temporary dies right after.
void Store(KaData& data, Int32 id, KaData::Value value) { data.SetValue(id, value); }

// The host container of the check, freed also when a failed check unwinds.
struct OwnedContainer {
  HostContainer container;
  // Free leaves the holder empty and unowned, so after the explicit Free at the end of the check
  // this second Free does nothing.
  ~OwnedContainer() { container.Free(); }
};

}  // namespace

// Passes -1 as before, 7 as after, no exponent and '0' as fill to the host's real formatter.
String RealToText(double value) { return HostStringFromReal(value, -1, 7, false, '0'); }

String VectorToText(const Vector& v) {
  return String("(") + RealToText(v.x) + String(", ") + RealToText(v.y) + String(", ") + RealToText(v.z) +
         String(")");
}

String MatrixToText(const Matrix& m) {
  return String("\n off") + VectorToText(m.off) + String(" \n v1") + VectorToText(m.v1) + String(" \n v2") +
         VectorToText(m.v2) + String(" \n v3") + VectorToText(m.v3);
}

std::string ToStdString(const String& text) {
  const Int64 length = text.Length();
  // An empty text gives an empty std::string without reading CStr.
  if (length < 1) return std::string();
  return std::string(text.CStr(), static_cast<std::size_t>(length));
}


namespace {
// Runs at load time and enters KaContainerUnitTest into Catch's registry under the name
// katest/KaContainer, with a fixed file name and position in place of this file's own.
const Catch::AutoReg RegisterKaContainerTest(Catch::makeTestInvoker(&KaContainerUnitTest),
                                             Catch::SourceLineInfo("source\\UnitTests", 149), Catch::StringRef("global"),
                                             Catch::NameAndTags("katest/KaContainer", "KaContainer UnitTest"));
}  // namespace

// The checks carry the file name and line numbers under which this check has
// always reported, so that its messages read the same wherever it is built.
// Keep the body last in this file: the line markers hold to the end.
void KaContainerUnitTest() {
  const Vector offset(-1, 2, 5);
  const Matrix placement(offset, Vector(-1, 0, 1), Vector(1, 1, 0), Vector(0, -1, 1));
  const String text = HostStringFromCString("C4D_String");
  const BaseTime half = HostBaseTimeFromFraction(1, 2);

  KaData rdata;
  // VISUALIZER_0 goes into the KaData as a long 1 but into the host container as a bool, so the
  // bool checks below also require the KaData to read a long as a bool.
  Store(rdata, VISUALIZER_0, KaData::Value(Int32(1), KaData::TAG_LONG));
  rdata.SetReal(VISUALIZER_1, 1.0);
  rdata.SetReal(VISUALIZER_2, -10.0);
  Store(rdata, VISUALIZER_3, KaData::Value(Int32(-46874), KaData::TAG_LONG));
  Store(rdata, VISUALIZER_4, KaData::Value(text));
  Store(rdata, VISUALIZER_6, KaData::Value(offset, KaData::TAG_VECTOR));
  Store(rdata, VISUALIZER_7, KaData::Value(placement));

  OwnedContainer owned;
  HostContainer& bdata = owned.container;
  bdata.Init();
  bdata.SetBool(VISUALIZER_0, true);
  bdata.SetReal(VISUALIZER_1, 1.0);
  bdata.SetReal(VISUALIZER_2, -10.0);
  bdata.SetLong(VISUALIZER_3, -46874);
  bdata.SetString(VISUALIZER_4, text);
  bdata.SetVector(VISUALIZER_6, offset);
  bdata.SetMatrix(VISUALIZER_7, placement);

  {
    // The local Filename is destroyed when this block ends, so the checks below read whatever each
    // store kept of it.
    const Filename test = HostFilenameFromString(HostStringFromCString("test"));
    Store(rdata, VISUALIZER_8, KaData::Value(test));
    bdata.SetFilename(VISUALIZER_8, test);
  }

#line 179 "source\\UnitTests"
  REQUIRE(rdata.GetFilename(VISUALIZER_8) == bdata.GetFilename(VISUALIZER_8));
#line 179 "source\\UnitTests"
  REQUIRE(rdata.GetFilename(VISUALIZER_8) == Filename("test"));
#line 179 "source\\UnitTests"
  REQUIRE(Filename("test") == bdata.GetFilename(VISUALIZER_8));

  // The KaData takes the time as numerator and denominator; half is the fraction 1/2.
  Store(rdata, VISUALIZER_9, KaData::Value(half.numerator, half.denominator, KaData::TAG_TIME));
  bdata.SetTime(VISUALIZER_9, half);

#line 183 "source\\UnitTests"
  REQUIRE(rdata.GetTime(VISUALIZER_9) == bdata.GetTime(VISUALIZER_9));
#line 183 "source\\UnitTests"
  REQUIRE(rdata.GetTime(VISUALIZER_9) == BaseTime(1,2));
#line 183 "source\\UnitTests"
  REQUIRE(BaseTime(1,2) == bdata.GetTime(VISUALIZER_9));
#line 185 "source\\UnitTests"
  // Catch attaches this count to any failure that follows later in the check.
  INFO("GetCount()=" << static_cast<Int32>(rdata.GetCount()));
#line 187 "source\\UnitTests"
  REQUIRE(rdata.GetBool(VISUALIZER_0) == 1);
  REQUIRE(rdata.GetReal(VISUALIZER_1) == 1.0);
  REQUIRE(rdata.GetReal(VISUALIZER_2) == -10.0);
  REQUIRE(rdata.GetLong(VISUALIZER_3) == -46874);
  REQUIRE(rdata.GetString(VISUALIZER_4) == String("C4D_String"));
  REQUIRE(rdata.GetVector(VISUALIZER_6) == Vector(-1,2,5));
  REQUIRE(rdata.GetMatrix(VISUALIZER_7) == Matrix(Vector(-1,2,5),Vector(-1,0,1),Vector(1,1,0),Vector(0,-1,1)));
#line 195 "source\\UnitTests"
  REQUIRE(rdata.GetBool(VISUALIZER_0) == bdata.GetBool(VISUALIZER_0));
  REQUIRE(rdata.GetReal(VISUALIZER_1) == bdata.GetReal(VISUALIZER_1));
  REQUIRE(rdata.GetReal(VISUALIZER_2) == bdata.GetReal(VISUALIZER_2));
  REQUIRE(rdata.GetLong(VISUALIZER_3) == bdata.GetLong(VISUALIZER_3));
  REQUIRE(rdata.GetString(VISUALIZER_4) == bdata.GetString(VISUALIZER_4));
  REQUIRE(rdata.GetVector(VISUALIZER_6) == bdata.GetVector(VISUALIZER_6));
  REQUIRE(rdata.GetMatrix(VISUALIZER_7) == bdata.GetMatrix(VISUALIZER_7));

  bdata.Free();
  rdata.Clear();
}
