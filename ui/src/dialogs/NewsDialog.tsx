import { state } from "../app";
import { pictureSet } from "../model/presentation";
import { Modal } from "./Modal";

export function NewsDialog() {
  const card = state.view.news.value!;
  const close = () => (state.view.news.value = null);
  return (
    <Modal label={card.title} onClose={close}>
      <img class="news-picture" src={card.image} srcSet={pictureSet(card.image)} alt="" draggable={false} />
      <div class="dialog-body">
        <div class="news-head"><span class="pill accent">{card.tag}</span><span class="muted">{card.date}</span></div>
        <h2 class="dialog-title">{card.title}</h2>
        <p class="news-summary">{card.summary}</p>
      </div>
      <div class="dialog-foot"><button type="button" class="button" onClick={close}>Close</button></div>
    </Modal>
  );
}
