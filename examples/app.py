"""A small Flask app implementing openapi.yaml, keeping its books in memory."""

from flask import Flask, jsonify, request

API_KEY = "secret-key"
GENRES = {"fiction", "science", "history"}


def create_app():
    app = Flask(__name__)
    books = {
        1: {"id": 1, "title": "The Left Hand of Darkness", "genre": "fiction", "year": 1969},
        2: {"id": 2, "title": "A Brief History of Time", "genre": "science", "year": 1988},
    }

    def authorised():
        return request.headers.get("X-Api-Key") == API_KEY

    @app.get("/books")
    def list_books():
        limit = request.args.get("limit", default=20, type=int)
        genre = request.args.get("genre")
        found = [b for b in books.values() if genre is None or b["genre"] == genre]
        return jsonify(sorted(found, key=lambda b: -b["id"])[:limit])

    @app.post("/books")
    def add_book():
        if not authorised():
            return jsonify(error="no valid key"), 401
        data = request.get_json(silent=True) or {}
        if not data.get("title") or data.get("genre") not in GENRES:
            return jsonify(error="title and genre are required"), 400
        book = {"id": max(books, default=0) + 1, **data}
        books[book["id"]] = book
        return jsonify(book), 201

    @app.get("/books/<int:book_id>")
    def get_book(book_id):
        if book_id not in books:
            return jsonify(error="no such book"), 404
        return jsonify(books[book_id])

    @app.delete("/books/<int:book_id>")
    def remove_book(book_id):
        if not authorised():
            return jsonify(error="no valid key"), 401
        if books.pop(book_id, None) is None:
            return jsonify(error="no such book"), 404
        return "", 204

    return app
