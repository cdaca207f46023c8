// A message sink: CLP's message handler writing each finished line to a host journal.
#ifndef ZR_EXT_ZRELNQS_MESSAGE_SINK_H
#define ZR_EXT_ZRELNQS_MESSAGE_SINK_H

#include <zr/zrelnqs.h>

#include <coin/CoinMessageHandler.hpp>

namespace zr::zrelnqs {

struct Problem;

class Journal_Handler : public CoinMessageHandler {
 public:
  explicit Journal_Handler(ZRJournal* journal) : journal_(journal) {}
  int print() override;
  CoinMessageHandler* clone() const override { return new Journal_Handler(*this); }

 private:
  ZRJournal* journal_;
};

// Held by its caller from creation until released, and by the problem while attached. It
// ends when neither holds it. Only the problem it was made for may attach it, so its handler
// is only ever used by that problem's thread.
struct Sink : ZRLNQSSinkS {
  Journal_Handler handler;
  Problem* owner;  // none once that problem is freed
  bool caller_holds = true;
  bool attached = false;

  Sink(Problem* problem, ZRJournal* journal);
  // Ends the sink when nothing holds it any more; true when it ended.
  bool end_if_unheld();
};

}  // namespace zr::zrelnqs

#endif
