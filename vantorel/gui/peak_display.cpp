/*
 * Lets a user inspect detected events by clicking on a plot. connect() subscribes to the figure's
 * press and key events; on_press() looks up the event near the pressed time and stores it with its
 * plot position, from which display_info() draws a label and display_fitCurve() the pulse curves.
 * CtrlDown, kept by the key handlers, decides whether earlier drawings are removed first. Plot
 * objects are held through QPointer because the plot owns them and may delete them at any time.
 */
#include "vantorel/gui/peak_display.h"

#include "vantorel/peak_functional_forms.h"
#include "vantorel/util/pynum.h"

#include <fmt/format.h>

#include <QFontDatabase>

#include <cmath>
#include <utility>

namespace vantorel::custom_plotting {

using gui::FigureWindow;
using gui::PlotEvent;

namespace {

// Gives null when the plot sits in a window that is not a FigureWindow; connect() then does
// nothing and redraws are skipped.
FigureWindow* figure_of(QCPAxisRect* ax) {
    return ax ? qobject_cast<FigureWindow*>(ax->parentPlot()->window()) : nullptr;
}

// Indexed like VantorelPeak::ch, so the order must match the channel numbers.
constexpr const char* kChannelNames[4] = {"vuzu", "fl1", "fl2", "fl3"};

}  // namespace

ContainedText::ContainedText(QCustomPlot* plot, QCPAxisRect* area)
    : QCPItemText(plot), area_(area) {}

// The alignment says which part of the text sits on the anchor. Pixel y grows downwards, so a text
// 100 wide and 40 high, aligned left and bottom at (300, 200), covers x 300 to 400 and y 160 to
// 200.
QRectF ContainedText::box() const {
    const QFontMetrics fm(mainFont());
    QRectF r = fm.boundingRect(QRect(), Qt::TextDontClip | textAlignment(), text());
    r.adjust(-padding().left(), -padding().top(), padding().right(), padding().bottom());
    const QPointF anchor = position->pixelPosition();
    const Qt::Alignment a = positionAlignment();
    double x = anchor.x(), y = anchor.y();
    if (a & Qt::AlignRight)
        x -= r.width();
    else if (a & Qt::AlignHCenter)
        x -= r.width() / 2;
    if (a & Qt::AlignBottom)
        y -= r.height();
    else if (a & Qt::AlignVCenter)
        y -= r.height() / 2;
    return QRectF(x, y, r.width(), r.height());
}

// Each later test includes the shift found by the earlier one, so the left and bottom edges win
// when the text does not fit. In an area from 0 to 500, a box from 450 to 550 moves by -50; one
// from 100 to 700 first gets -200, then -100, and so starts at 0.
QPointF ContainedText::shift() const {
    if (!area_) return {};
    const QRectF b = box();
    const QRectF in = area_->rect();
    double dx = 0, dy = 0;
    if (b.right() > in.right()) dx = in.right() - b.right();
    if (b.left() + dx < in.left()) dx = in.left() - b.left();
    if (b.top() < in.top()) dy = in.top() - b.top();
    if (b.bottom() + dy > in.bottom()) dy = in.bottom() - b.bottom();
    return {dx, dy};
}

void ContainedText::draw(QCPPainter* painter) {
    const QPointF d = shift();
    if (d.isNull()) {
        QCPItemText::draw(painter);
        return;
    }
    // The anchor is moved just for this drawing and then restored. Otherwise the shifted place
    // would become the new anchor, and the text would stay displaced after zooming or resizing.
    const QPointF coords = position->coords();
    position->setPixelPosition(position->pixelPosition() + d);
    QCPItemText::draw(painter);
    position->setCoords(coords);
}

// A null list becomes an empty one, so on_press() can loop without a check. tscaling is the number
// of microseconds per sample, for example 0.4 at 2,500,000 samples per second; samprate must not
// be zero.
PeakDisplay::PeakDisplay(QCPAxisRect* vuzu_axis_, PeakListPtr pkList_,
                         std::vector<double> pkListYs_, double pkfitwidth_,
                         std::optional<double> pkfitwidth_fluor_,
                         std::optional<double> pkfitwidth_fl2_,
                         std::optional<double> pkfitwidth_fl3_, double diaScaling_,
                         double samprate_, QCPAxisRect* click_axis_, bool fl1_, bool fl2_,
                         bool fl3_, std::vector<QColor> channel_plot_colors_, QCPAxis* fluor_axis_)
    : fig(figure_of(vuzu_axis_)),
      click_axis(click_axis_),
      vuzu_axis(vuzu_axis_),
      fluor_axis(fluor_axis_),
      pkList(pkList_ ? std::move(pkList_) : std::make_shared<PeakList>()),
      pkListYs(std::move(pkListYs_)),
      cur_annotation_axis(vuzu_axis_),
      pkfitwidth(pkfitwidth_),
      pkfitwidth_fluor(pkfitwidth_fluor_),
      pkfitwidth_fl2(pkfitwidth_fl2_),
      pkfitwidth_fl3(pkfitwidth_fl3_),
      diaScaling(diaScaling_),
      samprate(samprate_),
      tscaling(1000000.0 / samprate_),
      fl1(fl1_),
      fl2(fl2_),
      fl3(fl3_),
      channel_plot_colors(std::move(channel_plot_colors_)) {}

// The subscribed handlers capture this, so they are dropped before the members they use are
// destroyed.
PeakDisplay::~PeakDisplay() {
    disconnect_all();
}

void PeakDisplay::connect() {
    if (!fig) return;
    // Earlier subscriptions go first, so connecting twice does not make one click act twice.
    disconnect_all();
    press_ =
        fig->subscribe(PlotEvent::Type::ButtonPress, [this](const PlotEvent& e) { on_press(e); });
    key_press_ =
        fig->subscribe(PlotEvent::Type::KeyPress, [this](const PlotEvent& e) { on_key_press(e); });
    key_release_ = fig->subscribe(PlotEvent::Type::KeyRelease,
                                  [this](const PlotEvent& e) { on_key_release(e); });
}

// The key release subscription stays, so that letting go of Ctrl after disconnecting still clears
// CtrlDown.
void PeakDisplay::disconnect() {
    press_.reset();
    key_press_.reset();
}

void PeakDisplay::disconnect_all() {
    disconnect();
    key_release_.reset();
}

void PeakDisplay::on_key_press(const PlotEvent& event) {
    if (event.key == "control") CtrlDown = true;
}

void PeakDisplay::on_key_release(const PlotEvent& event) {
    if (event.key == "control") CtrlDown = false;
}

void PeakDisplay::on_press(const PlotEvent& event) {
    // A click axes that was cleared away takes no clicks.
    if (!click_axis || event.inaxes != click_axis.data() || std::isnan(event.xdata)) return;
    const double t = event.xdata;
    std::optional<std::size_t> hit;
    for (std::size_t k = 0; k < pkList->size(); ++k) {
        const auto& pk = (*pkList)[k].pk();
        if (!pk.has_index()) continue;
        // The first event in list order within reach is taken. With 0.4 us per sample, index 1000
        // lies at 400 us: a press at 430 picks it, one at 450 does not, as the distance must be
        // below 50.
        if (std::fabs(static_cast<double>(pk.index) * tscaling - t) < kPickDistanceUs) {
            hit = k;
            break;
        }
    }
    if (!hit) return;
    // A copy, so the displayed values do not depend on the list staying unchanged.
    curpk = (*pkList)[*hit];
    curpkX = static_cast<double>(curpk->pk().index) * tscaling;
    // pkListYs runs parallel to pkList; an event without an entry is labelled at height 0.
    curpkY = *hit < pkListYs.size() ? pkListYs[*hit] : 0.0;
    // A QPointer is null once the plot has deleted its object, so only surviving items are
    // removed. This must precede the two display calls, which append to the same lists.
    if (!CtrlDown) {
        QCustomPlot* plot = vuzu_axis ? vuzu_axis->parentPlot() : nullptr;
        for (auto& label : labelList)
            if (label && plot) plot->removeItem(label.data());
        labelList.clear();
        for (auto& group : fitCurveList)
            for (auto& g : group)
                if (g && plot) plot->removePlottable(g.data());
        fitCurveList.clear();
    }
    display_info();
    display_fitCurve();
}

QString PeakDisplay::info_text(const VantorelPeak& pk) const {
    std::string s = fmt::format("VUZU Diameter: {:.1f} nm", pk.pk_arbdia() * diaScaling);
    s += fmt::format("\n          S/N: {:.1f}", pk.pk().sn);
    s += fmt::format("\n          Transit Time: {:.1f} us", pk.pk().width);
    const bool shown[3] = {fl1, fl2, fl3};
    for (int c = 1; c <= 3; ++c) {
        // shown starts at FL1 whereas ch starts at the vuzu channel, hence the offset of one.
        if (!shown[c - 1]) continue;
        s += fmt::format("\nFL{}    Size: {:.1e} V", c, pk.ch[c].size);
        s += fmt::format("\n          S/N: {:.1f}", pk.ch[c].sn);
    }
    return QString::fromStdString(s);
}

void PeakDisplay::display_info() {
    if (!curpk || !cur_annotation_axis) return;
    QCPAxisRect* ax = cur_annotation_axis.data();
    auto* t = new ContainedText(ax->parentPlot(), ax);
    // Clipping is not needed to hold the text in the axes, since ContainedText moves it inside.
    t->setClipToAxisRect(false);
    t->position->setAxes(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    t->position->setType(QCPItemPosition::ptPlotCoords);
    // Set after the type, because changing the type converts the stored coordinates to keep the
    // pixel position.
    t->position->setCoords(curpkX + kPickDistanceUs, curpkY + 0.00001);
    t->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    t->setTextAlignment(Qt::AlignLeft);
    // Fixed-width, so the continuation lines stand under their first line.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(9);
    t->setFont(f);
    t->setText(info_text(*curpk));
    labelList.emplace_back(t);
    if (fig) fig->draw();
}

void PeakDisplay::display_fitCurve() {
    if (!curpk || !vuzu_axis) return;
    std::vector<QPointer<QCPGraph>> group;
    const std::optional<double> widths[4] = {pkfitwidth, pkfitwidth_fluor, pkfitwidth_fl2,
                                             pkfitwidth_fl3};
    const bool shown[4] = {true, fl1, fl2, fl3};
    for (int c = 0; c < 4; ++c) {
        // A fluorescence channel is drawn only if it is enabled, has a fit width, and the event
        // has an index in it.
        if (!shown[c] || !widths[c]) continue;
        const PeakChannel& ch = curpk->ch[static_cast<std::size_t>(c)];
        if (!ch.has_index()) continue;
        QCPAxis* value_axis = c == 0 ? vuzu_axis->axis(QCPAxis::atLeft) : fluor_axis.data();
        if (!value_axis) continue;
        const double centre = static_cast<double>(ch.index) * tscaling;
        // The curve covers the full fit width around this channel's own index: a centre of 400 and
        // a width of 20 give 390 to 410.
        const std::vector<double> x =
            pynum::linspace(centre - *widths[c] / 2.0, centre + *widths[c] / 2.0, 75);
        peak_functional_forms::FitOverrides alt;
        // The fitted position is relative to the channel's index, while x is absolute time, so the
        // centre has to be shifted to match.
        alt.center = centre + ch.position;
        const auto y =
            peak_functional_forms::get_y_from_fit_pars(kChannelNames[c], x, samprate, *curpk, alt);
        if (!y) continue;
        // The constructor registers the graph with the plot, which then owns it. The true passed
        // to setData() promises ascending x, as linspace gives for a positive width.
        auto* g = new QCPGraph(vuzu_axis->axis(QCPAxis::atBottom), value_axis);
        g->setData(QVector<double>(x.begin(), x.end()), QVector<double>(y->begin(), y->end()),
                   true);
        g->setPen(QPen(static_cast<std::size_t>(c) < channel_plot_colors.size()
                           ? channel_plot_colors[static_cast<std::size_t>(c)]
                           : QColor(Qt::blue)));
        // A plot can enter new plottables in its legend by itself; fit curves are kept out.
        g->removeFromLegend();
        group.emplace_back(g);
    }
    fitCurveList.push_back(std::move(group));
    if (fig) fig->draw();
}

}  // namespace vantorel::custom_plotting
