// A chain of second-order sections built from a pole/zero layout, and its processing state.
#ifndef DSP_CASCADE_H
#define DSP_CASCADE_H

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

// A pole design's block: one sample at a time through every stage.
template <class StateType, typename Sample>
void processDesignBlock(Cascade const& cascade, Cascade::StateBase<StateType>& state,
                        int numSamples, Sample* dest) {
  for (int k = 0; k < numSamples; ++k) dest[k] = state.process(dest[k], cascade);
}

}  // namespace Dsp

#endif
