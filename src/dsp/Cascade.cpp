#include "Cascade.h"

#include <algorithm>

namespace Dsp {

namespace {

complex_t numeratorAt(const Biquad& s, complex_t const& czn1, complex_t const& czn2) {
  complex_t c(s.m_b0);
  c = addmul(c, s.m_b1, czn1);
  return addmul(c, s.m_b2, czn2);
}

double stageGainAt(const Biquad& s, complex_t const& czn1, complex_t const& czn2) {
  complex_t cb(1);
  cb = addmul(cb, s.m_a1, czn1);
  cb = addmul(cb, s.m_a2, czn2);
  return TMath::abs(numeratorAt(s, czn1, czn2) / cb);
}

bool usable(double v) {
  return v > 0 && isFinite(v);
}

}  // namespace

complex_t Cascade::response(double normalizedFrequency) const {
  const double w = doubleTwoPi * normalizedFrequency;
  const complex_t czn1 = TMath::polar(1., -w);
  const complex_t czn2 = TMath::polar(1., -2 * w);
  complex_t ch(1);
  complex_t cbot(1);

  const Biquad* stage = m_stageArray;
  for (int i = m_numStages; --i >= 0; ++stage) {
    const double a0 = stage->getA0();
    complex_t cb(1);
    complex_t ct(stage->getB0() / a0);
    ct = addmul(ct, stage->getB1() / a0, czn1);
    ct = addmul(ct, stage->getB2() / a0, czn2);
    cb = addmul(cb, stage->getA1() / a0, czn1);
    cb = addmul(cb, stage->getA2() / a0, czn2);
    ch *= ct;
    cbot *= cb;
  }

  return ch / cbot;
}

std::vector<PoleZeroPair> Cascade::getPoleZeros() const {
  std::vector<PoleZeroPair> vpz;
  vpz.reserve(m_numStages);

  const Biquad* stage = m_stageArray;
  for (int i = m_numStages; --i >= 0; ++stage) {
    BiquadPoleState bps(*stage);
    assert(!bps.isSinglePole() || i == 0);
    vpz.push_back(bps);
  }

  return vpz;
}

bool Cascade::setLayout(const LayoutBase& proto) {
  const int numPoles = proto.getNumPoles();
  const int numStages = (numPoles + 1) / 2;
  if (numPoles < 0 || numStages > m_maxStages) {
    m_numStages = 0;
    return false;
  }
  m_numStages = numStages;

  Biquad* stage = m_stageArray;
  for (int i = 0; i < m_numStages; ++i, ++stage) stage->setPoleZeroPair(proto[i]);

  if (m_numStages > 0) normalize(proto);

  stage = m_stageArray;
  for (int i = 0; i < m_numStages; ++i, ++stage) {
    if (!stage->hasFiniteCoefficients()) {
      m_numStages = 0;
      return false;
    }
  }
  return true;
}

// The direct forms I and transposed II add the denormal offset inside the first stage's
// recursion, so it reaches the output through 1/A0 and every later stage: the whole filter
// divided by the first stage's numerator. With the entire scale on that numerator a narrow
// high-order design divides by a tiny number and blows the offset up by many orders. So the
// first numerator is scaled just enough that the finished filter nowhere exceeds it (checked
// at DC, fs/2, the normalising frequency and every pole angle, where the offset's transient
// rings), and the rest of the scale is shared out so that every later stage has the same gain
// at the normalising frequency.
void Cascade::normalize(const LayoutBase& proto) {
  const double w = proto.getNormalW();
  const double gain = proto.getNormalGain();
  const double scale = gain / TMath::abs(response(w / doubleTwoPi));

  if (m_numStages > 1 && usable(scale)) {
    // The first numerator's scale: the largest |H| / |B0| over the frequencies that matter.
    double s0 = 0;
    bool spread = true;
    const auto consider = [&](double wc) {
      const complex_t czn1 = TMath::polar(1., -wc);
      const complex_t czn2 = TMath::polar(1., -2 * wc);
      const double num0 = TMath::abs(numeratorAt(m_stageArray[0], czn1, czn2));
      if (!(num0 > 0)) return;  // a zero of B0: the filter is 0 there as well
      double h = scale;
      for (int i = 0; i < m_numStages; ++i) h *= stageGainAt(m_stageArray[i], czn1, czn2);
      if (!isFinite(h)) spread = false;
      s0 = std::max(s0, h / num0);
    };
    consider(0);
    consider(doublePi);
    consider(w);
    const int pairs = (proto.getNumPoles() + 1) / 2;
    for (int i = 0; i < pairs && spread; ++i) consider(std::fabs(TMath::arg(proto[i].poles.first)));

    const complex_t czn1 = TMath::polar(1., -w);
    const complex_t czn2 = TMath::polar(1., -2 * w);
    const double h0 = stageGainAt(m_stageArray[0], czn1, czn2);
    for (int i = 1; spread && i < m_numStages; ++i)
      spread = usable(stageGainAt(m_stageArray[i], czn1, czn2));

    // What the later stages must bring together, and each one's share.
    const double rest = gain / (s0 * h0);
    const double each = TMath::pow(rest, 1.0 / (m_numStages - 1));
    spread = spread && usable(s0) && usable(h0) && usable(rest) && usable(each);

    if (spread) {
      m_stageArray[0].applyScale(s0);
      for (int i = 1; i < m_numStages; ++i)
        m_stageArray[i].applyScale(each / stageGainAt(m_stageArray[i], czn1, czn2));
      return;
    }
  }

  applyScale(scale);
}

}  // namespace Dsp
