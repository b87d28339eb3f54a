#ifndef KRV_TADAPTABLE_H
#define KRV_TADAPTABLE_H

namespace KRV {

class TSubStage;

// Something that tunes a stage from the signal the stage is about to process.
class TAdaptable {
public:
  virtual ~TAdaptable() {}
  // Adapts the stage on the samples; true when the adaptation settled.
  virtual bool adapt(double* samples, long count, TSubStage* stage) = 0;
};

}  // namespace KRV

#endif
