// A chain of second-order sections built from a pole/zero layout, and its processing state.
#ifndef DSP_CASCADE_H
#define DSP_CASCADE_H

#include <algorithm>
#include <vector>

#include "Biquad.h"
#include "Layout.h"

namespace Dsp {

class Cascade {
 public:
  // The stage array a pole filter lends its cascade.
  struct Storage {
    Storage(int maxStages_, Biquad* stageArray_) : maxStages(maxStages_), stageArray(stageArray_) {}

    int maxStages;
    Biquad* stageArray;
  };

  // One offset for the whole cascade, added in the first stage only, and the stage states.
  template <class StateType>
  class StateBase {
   public:
    template <typename Sample>
    inline Sample process(const Sample in, const Cascade& c) {
      m_offset = -m_offset;
      double out = in;
      const int numStages = c.m_numStages;
      if (numStages > 0) {
        StateType* state = m_stateArray;
        const Biquad* stage = c.m_stageArray;
        out = state->process1(out, *stage, m_offset);
        for (int i = 1; i < numStages; ++i) {
          ++state;
          ++stage;
          out = state->process1(out, *stage, 0.0);
        }
      }
      return static_cast<Sample>(out);
    }

    // A block through all stages in use, with the arithmetic of process for every sample.
    template <class IO>
    void processBlock(const Cascade& c, int numSamples, typename IO::Sample* dest);

    double getOffset() const { return m_offset; }

   protected:
    StateBase() : m_offset(1e-8), m_stateArray(nullptr) {}

    void setStateArray(StateType* stateArray) { m_stateArray = stateArray; }

    double m_offset;
    StateType* m_stateArray;
  };

  Cascade() : m_numStages(0), m_maxStages(0), m_stageArray(nullptr) {}

  Cascade(Cascade const&) = delete;
  Cascade& operator=(Cascade const&) = delete;

  int getNumStages() const { return m_numStages; }

  const Biquad& operator[](int index) const {
    assert(index >= 0 && index < m_numStages);
    return m_stageArray[index];
  }

  complex_t response(double normalizedFrequency) const;

  std::vector<PoleZeroPair> getPoleZeros() const;

  void setCascadeStorage(const Storage& storage) {
    m_numStages = 0;
    m_maxStages = storage.maxStages;
    m_stageArray = storage.stageArray;
  }

  void applyScale(double scale) {
    assert(m_numStages > 0);
    if (m_numStages > 0) m_stageArray->applyScale(scale);
  }

  // Rebuilds the stages from the layout, one per pair, and scales them to the layout's gain at
  // its normalising frequency. Returns false, leaving no stage in use, when the layout needs
  // more stages than the storage holds or a coefficient would not be finite.
  bool setLayout(const LayoutBase& proto);

 private:
  void normalize(const LayoutBase& proto);

  int m_numStages;
  int m_maxStages;
  Biquad* m_stageArray;
};

// Storage for up to MaxStages sections, and the state type for each form.
template <int MaxStages>
class CascadeStages {
 public:
  template <class StateType>
  class State : public Cascade::StateBase<StateType> {
   public:
    State() {
      this->setStateArray(m_state);
      reset();
    }

    State(State const&) = delete;
    State& operator=(State const&) = delete;

    void reset() {
      StateType* state = m_state;
      for (int i = MaxStages; --i >= 0; ++state) state->reset();
    }

   private:
    StateType m_state[MaxStages];
  };

  CascadeStages() {}
  CascadeStages(CascadeStages const&) = delete;
  CascadeStages& operator=(CascadeStages const&) = delete;

  Cascade::Storage getCascadeStorage() { return Cascade::Storage(MaxStages, m_stages); }

 private:
  Biquad m_stages[MaxStages];
};

// Stages run by one loop of fixed size. A longer cascade goes through in groups of this many
// stages, a chunk of samples at a time, the values between groups kept in double.
const int kStageGroup = 8;
const int kGroupChunk = 256;

template <bool WithOffset, class IO, class StateType>
void runStageGroup(int count, const Biquad* stages, StateType* states, double& offset,
                   int numSamples, typename IO::Sample* dest) {
  switch (count) {
    case 1: runSections<1, WithOffset, IO>(stages, states, offset, numSamples, dest); break;
    case 2: runSections<2, WithOffset, IO>(stages, states, offset, numSamples, dest); break;
    case 3: runSections<3, WithOffset, IO>(stages, states, offset, numSamples, dest); break;
    case 4: runSections<4, WithOffset, IO>(stages, states, offset, numSamples, dest); break;
    case 5: runSections<5, WithOffset, IO>(stages, states, offset, numSamples, dest); break;
    case 6: runSections<6, WithOffset, IO>(stages, states, offset, numSamples, dest); break;
    case 7: runSections<7, WithOffset, IO>(stages, states, offset, numSamples, dest); break;
    case 8: runSections<8, WithOffset, IO>(stages, states, offset, numSamples, dest); break;
    default: break;
  }
}

template <class StateType>
template <class IO>
void Cascade::StateBase<StateType>::processBlock(const Cascade& c, int numSamples,
                                                 typename IO::Sample* dest) {
  const int numStages = c.m_numStages;
  if (numStages <= 0) {
    for (int k = 0; k < numSamples; ++k) {
      m_offset = -m_offset;
      dest[k] = IO::store(IO::load(dest[k]));
    }
    return;
  }
  if (numStages <= kStageGroup) {
    runStageGroup<true, IO>(numStages, c.m_stageArray, m_stateArray, m_offset, numSamples, dest);
    return;
  }
  typedef SampleIO<double> Between;
  double chunk[kGroupChunk];
  for (int at = 0; at < numSamples; at += kGroupChunk) {
    const int n = std::min(kGroupChunk, numSamples - at);
    for (int k = 0; k < n; ++k) chunk[k] = IO::load(dest[at + k]);
    runStageGroup<true, Between>(kStageGroup, c.m_stageArray, m_stateArray, m_offset, n, chunk);
    for (int first = kStageGroup; first < numStages; first += kStageGroup)
      runStageGroup<false, Between>(std::min(kStageGroup, numStages - first),
                                    c.m_stageArray + first, m_stateArray + first, m_offset, n,
                                    chunk);
    for (int k = 0; k < n; ++k) dest[at + k] = IO::store(chunk[k]);
  }
}

// A pole design's block: every sample through every stage.
template <class IO, class StateType>
void processDesignBlock(Cascade const& cascade, Cascade::StateBase<StateType>& state,
                        int numSamples, typename IO::Sample* dest) {
  state.template processBlock<IO>(cascade, numSamples, dest);
}

}  // namespace Dsp

#endif
