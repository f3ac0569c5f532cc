// Radio matrices: a grid of radio buttons of which one is on.
#include <QGridLayout>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

#include "toolkit/Controls.h"
#include "ui/ControlsInternal.h"
#include "ui/NativeWidgets.h"

namespace tk {

// --- Matrix

struct Matrix::State {
  int rows = 0, cols = 0;
  // Stored row by row, so the cell at r, c has index r * cols + c. A selected index of -1 means
  // none, as in a matrix without cells.
  std::vector<QRadioButton*> cells;
  int selected = -1;
};
namespace {
// The state lives in the native widget, not in the Matrix object, so it is there as long as the
// widget is.
struct MatrixWidget : detail::Forwarding<QWidget> {
  Matrix::State state;
};
// The cast is unchecked; it holds because the Matrix constructor passes a MatrixWidget to Control.
MatrixWidget* qmatrix(const View* v) { return static_cast<MatrixWidget*>(v->impl().widget.data()); }
}  // namespace

Matrix::Matrix(const Rect& frame, int rows, int columns, const std::vector<std::string>& titles)
    : Control(frame, detail::fromQt(new MatrixWidget())) {
  MatrixWidget* w = qmatrix(this);
  w->view = &impl();
  State& s = w->state;
  // Negative sizes become 0 and large ones 256, so r * cols + c cannot overflow an int.
  s.rows = std::clamp(rows, 0, 256);
  s.cols = std::clamp(columns, 0, 256);
  auto* grid = new QGridLayout(w);
  grid->setContentsMargins(0, 0, 0, 0);
  for (int r = 0; r < s.rows; ++r)
    for (int c = 0; c < s.cols; ++c) {
      int index = r * s.cols + c;
      auto* b = new QRadioButton(w);
      // Left on, Qt would keep the buttons exclusive by itself and refuse to uncheck the one that
      // is on. selectCell does that work instead.
      b->setAutoExclusive(false);
      if (size_t(index) < titles.size()) b->setText(QString::fromStdString(titles[index]));
      grid->addWidget(b, r, c);
      // A click on the cell that is already on would turn it off, since the buttons are not
      // exclusive; selectCell checks it again before the action is sent.
      QObject::connect(b, &QRadioButton::clicked, b, [this, r, c] {
        selectCell(r, c);
        sendAction();
      });
      s.cells.push_back(b);
    }
  if (!s.cells.empty()) selectCell(0, 0);
}
Matrix::~Matrix() = default;
int Matrix::rows() const { return qmatrix(this)->state.rows; }
int Matrix::columns() const { return qmatrix(this)->state.cols; }
static QRadioButton* cellAt(const Matrix* m, int r, int c) {
  const Matrix::State& s = qmatrix(m)->state;
  if (r < 0 || c < 0 || r >= s.rows || c >= s.cols) return nullptr;
  return s.cells[size_t(r * s.cols + c)];
}
void Matrix::setCellTitle(int r, int c, const std::string& t) {
  if (auto* b = cellAt(this, r, c)) b->setText(QString::fromStdString(t));
}
std::string Matrix::cellTitle(int r, int c) const {
  auto* b = cellAt(this, r, c);
  return b ? b->text().toStdString() : std::string();
}
void Matrix::setCellEnabled(int r, int c, bool on) {
  if (auto* b = cellAt(this, r, c)) b->setEnabled(on);
}
bool Matrix::selectCell(int r, int c) {
  if (!cellAt(this, r, c)) return false;
  State& s = qmatrix(this)->state;
  // With 3 columns, row 1 and column 2 give index 5. selectedRow and selectedColumn reverse this
  // with 5 / 3 = 1 and 5 % 3 = 2.
  s.selected = r * s.cols + c;
  for (size_t i = 0; i < s.cells.size(); ++i) {
    QSignalBlocker b(s.cells[i]);
    s.cells[i]->setChecked(int(i) == s.selected);
  }
  return true;
}
int Matrix::selectedRow() const {
  const State& s = qmatrix(this)->state;
  // The test for no selection also prevents a division by zero when the matrix has no columns.
  return s.selected < 0 ? -1 : s.selected / s.cols;
}
int Matrix::selectedColumn() const {
  const State& s = qmatrix(this)->state;
  return s.selected < 0 ? -1 : s.selected % s.cols;
}
int Matrix::selectedIndex() const { return qmatrix(this)->state.selected; }
// Without a selection this asks for cell -1, -1, which cellAt rejects, and the result is an empty
// string.
std::string Matrix::stringValue() const { return cellTitle(selectedRow(), selectedColumn()); }
void Matrix::setDoubleValue(double v) {
  const State& s = qmatrix(this)->state;
  // The value is a cell index with its fraction cut off: 4.9 becomes 4, which is row 1, column 1
  // in 3 columns. An index past the last cell is ignored by selectCell.
  int i = int(v);
  if (s.cols > 0 && i >= 0) selectCell(i / s.cols, i % s.cols);
}

}  // namespace tk
