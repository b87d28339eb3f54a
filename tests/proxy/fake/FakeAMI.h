#ifndef KRV_TEST_FAKEAMI_H
#define KRV_TEST_FAKEAMI_H

// What the fake AMI library was given, read by the tests through fake_state().
struct FakeState {
  int inits;
  int getWaves;
  int closes;
  int resolves;
  int resolveCloses;
  int live;             // instances made and not yet closed
  int nullHandleCalls;  // GetWave or Close with a null handle
  int badHandleCalls;   // GetWave or Close with a handle it never made or already closed
  long rowSize;
  long aggressors;
  double sampleInterval;
  double bitTime;
  char paramsIn[4096];  // the last AMI_Init's parameter text
  int lastWaveInstance; // number of the instance the last GetWave worked on (from 1)
  int lastClosedInstance;
  int lastInitInstance;
  int nullClockCalls;  // GetWave handed no clock_times array (a library may write it blindly)
};

typedef FakeState* (*FakeStateFn)();

#endif
