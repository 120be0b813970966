/*
 * Cross-fades a layer by laying a picture of its present look over it and fading that picture to
 * clear, so changes made after the call show through gradually.
 */
#include "platform/ui/Transition.h"

namespace ui {

void Transition::addToLayer(Layer& layer, std::function<void(bool)> completion) const {
    ImagePtr snapshot = renderLayerToImage(layer, layer.contentsScale() > 1 ? layer.contentsScale() : 1);
    auto cover = Layer::layer();
    cover->setName("transition");
    Transaction::begin();
    Transaction::setDisableActions(true);
    cover->setFrame(layer.bounds());
    cover->setContents(snapshot);
    // Above everything the layer will hold, whatever is added to it during the fade.
    cover->setZPosition(1e9);
    layer.addSublayer(cover);
    // The stored opacity is already the end value, so the cover stays invisible between the
    // animation's end and its removal.
    cover->setOpacity(0);
    Transaction::commit();
    BasicAnimation a;
    a.property = LayerProperty::Opacity;
    a.from = AnimValue::of(1.0);
    a.to = AnimValue::of(0.0);
    a.duration = duration;
    a.curve = timing;
    std::weak_ptr<Layer> weak = cover;
    // The weak pointer keeps the animation's callback from owning the cover.
    a.completion = [weak, completion](bool finished) {
        if (auto c = weak.lock()) c->removeFromSuperlayer();
        if (completion) completion(finished);
    };
    cover->addAnimation(a, "transition");
}

} // namespace ui
